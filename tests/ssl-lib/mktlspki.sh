#!/usr/bin/env bash
# Builds a small TLS test PKI with the openssl command line:
#   root (tlsroot), other root (otherroot, trusts nothing here),
#   server: CN localhost, SAN DNS:localhost, IP:127.0.0.1, IP:::1
#   alt:    CN alt.example, SAN DNS:alt.example (second SNI member)
#   client: CN zorclient (clientAuth)
#   expired: server certificate whose validity ended
#   weak:    server certificate (CN localhost) with an RSA-768 key, signed
#            by tlsroot with SHA-1
#   midca, sha1ca: intermediate CAs under tlsroot, signed with SHA-256 and
#            with SHA-1; midleaf, sha1leaf: server certificates (CN
#            localhost) issued by them
#   PSEs without password: server.pse, alt.pse, client.pse (key, certificate
#   and tlsroot), anchors.pse (tlsroot alone), other.pse (otherroot alone),
#   expired.pse, midchain.pse and sha1chain.pse (leaf, intermediate, tlsroot).
# With --rsa also RSA server certificates (CN localhost) for the weak-leaf
# tests, each from one key generated once:
#   rsaca:   RSA-2048 intermediate CA under tlsroot (SHA-256)
#   rsa:     RSA-2048 signed by rsaca with SHA-256 (sound)
#   rsa1024: RSA-1024 signed by rsaca with SHA-256 (weak key only)
#   rsasha1: RSA-2048 signed by rsaca with SHA-1 (weak digest only)
#   rsamd5:  RSA-2048 signed by rsaca with MD5
#   dh1024.pem: 1024-bit DH parameters (a weak DHE group)
# Usage: mktlspki.sh <output directory> [--rsa]
set -euo pipefail
out=${1:?usage: mktlspki.sh <output directory> [--rsa]}
rsa=${2:-}
mkdir -p "$out"
cd "$out"
export OPENSSL_CONF=/dev/null
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
root() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -subj "/O=ZORMUV Test/CN=$1" -days 3650 -sha256 \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out "$1.pem"
}
leaf() { # name subject extensions [days]
    key "$1"
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
    printf '%b\n' "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA tlsroot.pem -CAkey tlsroot.key -CAcreateserial -days "${4:-825}" \
        -sha256 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
root tlsroot
root otherroot
leaf server "/O=ZORMUV Test/CN=localhost" \
    'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1'
leaf alt "/O=ZORMUV Test/CN=alt.example" \
    'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:alt.example'
leaf client "/O=ZORMUV Test/CN=zorclient" \
    'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth'
# Validity that ended: a certificate signed with a start and end in the past.
key expired
openssl req -new -key expired.key -subj "/O=ZORMUV Test/CN=localhost" -out expired.csr
printf '%b\n' 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1' >expired.ext
mkdir -p ca-exp && : >ca-exp/index.txt && echo 01 >ca-exp/serial
cat >ca-exp/ca.cnf <<CNF
[ ca ]
default_ca = this
[ this ]
database = $PWD/ca-exp/index.txt
serial = $PWD/ca-exp/serial
new_certs_dir = $PWD/ca-exp
default_md = sha256
policy = any
copy_extensions = copy
unique_subject = no
[ any ]
commonName = supplied
organizationName = optional
CNF
openssl ca -batch -config ca-exp/ca.cnf -cert tlsroot.pem -keyfile tlsroot.key -in expired.csr \
    -startdate 20200101000000Z -enddate 20200201000000Z -extfile expired.ext -out expired.pem 2>/dev/null
# Too weak for the library's default security level: a 768-bit RSA key
# and a SHA-1 signature, from the trusted root all the same.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:768 -out weak.key 2>/dev/null
openssl req -new -key weak.key -subj "/O=ZORMUV Test/CN=localhost" -out weak.csr
printf '%b\n' 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1' >weak.ext
openssl x509 -req -in weak.csr -CA tlsroot.pem -CAkey tlsroot.key -CAcreateserial -days 825 -sha1 \
    -extfile weak.ext -out weak.pem 2>/dev/null
# Intermediate CAs and leaves under them. OpenSSL refuses a chain
# certificate signed with SHA-1 at its default security level.
printf '%b\n' 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign' >ca.ext
for ca in midca:sha256 sha1ca:sha1; do
    name=${ca%%:*} md=${ca#*:}
    key "$name"
    openssl req -new -key "$name.key" -subj "/O=ZORMUV Test/CN=$name" -out "$name.csr"
    openssl x509 -req -in "$name.csr" -CA tlsroot.pem -CAkey tlsroot.key -CAcreateserial -days 825 -"$md" \
        -extfile ca.ext -out "$name.pem" 2>/dev/null
    leafname=${name%ca}leaf
    openssl x509 -req -in server.csr -CA "$name.pem" -CAkey "$name.key" -CAcreateserial -days 825 -sha256 \
        -extfile server.ext -out "$leafname.pem" 2>/dev/null
    cat "$name.pem" tlsroot.pem >"$leafname.chain"
    openssl pkcs12 -export -inkey server.key -in "$leafname.pem" -certfile "$leafname.chain" -passout pass: \
        -out "${name%ca}chain.pse"
done
if [ "$rsa" = --rsa ]; then
    rsakey() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$2" -out "$1.key" 2>/dev/null; }
    rsakey rsaca 2048
    openssl req -new -key rsaca.key -subj "/O=ZORMUV Test/CN=rsaca" -out rsaca.csr
    openssl x509 -req -in rsaca.csr -CA tlsroot.pem -CAkey tlsroot.key -CAcreateserial -days 825 -sha256 \
        -extfile ca.ext -out rsaca.pem 2>/dev/null
    rsakey rsa 2048
    rsakey rsa1024 1024
    cp rsa.key rsasha1.key
    cp rsa.key rsamd5.key
    printf '%b\n' 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1' >rsaleaf.ext
    for l in rsa:sha256 rsa1024:sha256 rsasha1:sha1 rsamd5:md5; do
        name=${l%%:*} md=${l#*:}
        openssl req -new -key "$name.key" -subj "/O=ZORMUV Test/CN=localhost" -out "$name.csr"
        openssl x509 -req -in "$name.csr" -CA rsaca.pem -CAkey rsaca.key -CAcreateserial -days 825 -"$md" \
            -extfile rsaleaf.ext -out "$name.pem" 2>/dev/null
    done
    openssl dhparam -out dh1024.pem 1024 2>/dev/null
fi
pse() { openssl pkcs12 -export -inkey "$1.key" -in "$1.pem" -certfile tlsroot.pem -passout pass: -out "$1.pse"; }
pse server
pse alt
pse client
pse expired
openssl pkcs12 -export -nokeys -in tlsroot.pem -passout pass: -out anchors.pse
openssl pkcs12 -export -nokeys -in otherroot.pem -passout pass: -out other.pse
