#!/usr/bin/env bash
# Writes the seeds of fuzz_ssf_verify, fuzz_ssf_parsers and fuzz_settings
# from the test PKI (tests/pki/mkpki.sh) with the openssl command line.
# Usage: make-ssf-seeds.sh  (from the source tree; overwrites the seeds)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../../tests/pki/mkpki.sh" "$work/pki" >/dev/null
export OPENSSL_CONF=/dev/null
p=$work/pki
v=$here/fuzz_ssf_verify
s=$here/fuzz_ssf_parsers
mkdir -p "$v" "$s" "$here/fuzz_settings"
printf 'fuzz content\n' >"$work/content"
openssl cms -sign -binary -in "$work/content" -signer "$p/signer.pem" -inkey "$p/signer.key" -outform DER \
    -md sha256 -out "$v/detached.p7s"
openssl cms -sign -binary -nodetach -in "$work/content" -signer "$p/extsigner.pem" -inkey "$p/extsigner.key" \
    -certfile "$p/extroot.pem" -outform DER -md sha384 -out "$v/attached-chain.p7s"
openssl ts -query -data "$work/content" -sha256 -cert -out "$work/q.tsq"
openssl ts -reply -queryfile "$work/q.tsq" -config "$p/tsa.cnf" -out "$work/r.tsr" 2>/dev/null
openssl ts -reply -in "$work/r.tsr" -token_out -out "$v/tstoken.p7" 2>/dev/null
{ printf '\000'; cat "$p/valroot.crl.der"; } >"$s/crl-der"
{ printf '\000'; cat "$p/all.crl.pem"; } >"$s/crl-pem"
{ printf '\000'; cat "$p/bag.p7b"; } >"$s/crl-bag"
{ printf '\001'; openssl x509 -in "$p/signer.pem" -outform DER; } >"$s/cert"
{ printf '\002'; cat "$work/r.tsr"; } >"$s/ts-reply"
openssl cms -encrypt -binary -aes256 -in "$work/content" -outform DER "$p/signer.pem" >"$work/env"
{ printf '\003'; cat "$work/env"; } >"$s/enveloped"
printf '* settings\nLIBRARY = /opt/lib/libzorcrypto.so\n\nname=value=more  \nno equals\n' >"$here/fuzz_settings/basic"
