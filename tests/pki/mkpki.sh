#!/usr/bin/env bash
# Builds the test PKI with the openssl command line only:
#   roots:   prodroot (productive profile), valroot (validation profile),
#            extroot (external keys), tsaroot (time-stamp authorities)
#   sub CA:  intca (issued by valroot)
#   leaves:  prodsigner, signer, revoked (valroot), intsigner (intca),
#            extsigner (extroot),
#            tsa (tsaroot, critical extendedKeyUsage timeStamping),
#            server (extroot, TLS server for localhost / 127.0.0.1)
#   CRLs:    valroot.crl.pem/.der (current, lists "revoked" as keyCompromise),
#            valroot-old.crl.pem (next update in the past), extroot.crl.pem,
#            all.crl.pem (the valroot, prodroot and extroot CRLs in PEM),
#            bag.p7b / bag.p7b.pem (PKCS#7 bag: the valroot CRL with the
#            valroot and tsaroot certificates)
#   PSEs:    WAWmgcrmw.pse, HEJkmdotmjkmr.pse, external.pse (certificates
#            only: the roots of the profile plus tsaroot), prodsigner.pse,
#            signer.pse, revoked.pse, extsigner.pse, server.pse (key,
#            certificate, then the signer's root and tsaroot as anchors;
#            password "test"), intsigner.pse (key, certificate, intca,
#            valroot, tsaroot), intca-only.pse (intca alone, no key),
#            tsa.cnf for "openssl ts -reply".
# Usage: mkpki.sh <output directory>
set -euo pipefail
out=${1:?usage: mkpki.sh <output directory>}
mkdir -p "$out"
cd "$out"
export OPENSSL_CONF=/dev/null

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }

ca_cnf() { # name: an openssl ca setup for CRLs and revocations
    mkdir -p "ca-$1"
    : >"ca-$1/index.txt"
    echo 1000 >"ca-$1/crlnumber"
    cat >"ca-$1/ca.cnf" <<CNF
[ ca ]
default_ca = this
[ this ]
database = $PWD/ca-$1/index.txt
crlnumber = $PWD/ca-$1/crlnumber
certificate = $PWD/$1.pem
private_key = $PWD/$1.key
default_md = sha256
default_crl_days = 30
CNF
}

root() { # name, common name
    key "$1"
    openssl req -new -x509 -key "$1.key" -out "$1.pem" -days 3650 -subj "/C=DE/O=Zormuv Test/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    ca_cnf "$1"
}

leaf() { # name, issuer, common name, serial, extensions
    key "$1"
    openssl req -new -key "$1.key" -out "$1.csr" -subj "/C=DE/O=Zormuv Test/CN=$3" 2>/dev/null
    printf '%b\n' "$5" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "$4" -days 825 -sha256 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr"
    # openssl ca needs every certificate it revokes in its database.
    local exp
    exp=$(openssl x509 -in "$1.pem" -noout -enddate | sed 's/notAfter=//')
    printf 'V\t%s\t\t%X\tunknown\t%s\n' "$(date -u -d "$exp" +%y%m%d%H%M%SZ)" "$4" \
        "$(openssl x509 -in "$1.pem" -noout -subject -nameopt compat | sed 's/subject=//')" >>"ca-$2/index.txt"
}

sign_ext='basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\nextendedKeyUsage=emailProtection,codeSigning\ncrlDistributionPoints=URI:http://crl.example.test/ISSUER.crl'

root prodroot "ZOR Productive Root"
root valroot "ZOR Validation Root"
root extroot "External Root"
root tsaroot "ZOR Time-Stamp Root"

leaf prodsigner prodroot "ZOR Software Signer" 0x1001 "${sign_ext//ISSUER/prodroot}"
leaf signer valroot "ZOR Validation Signer" 0x2001 "${sign_ext//ISSUER/valroot}"
leaf revoked valroot "ZOR Revoked Signer" 0x2002 "${sign_ext//ISSUER/valroot}"
leaf intca valroot "ZOR Validation Sub CA" 0x2100 \
    'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign'
ca_cnf intca
leaf intsigner intca "ZOR Sub CA Signer" 0x2101 "${sign_ext//ISSUER/intca}"
leaf extsigner extroot "External Signer" 0x3001 "${sign_ext//ISSUER/extroot}"
leaf tsa tsaroot "ZOR Time-Stamp Authority" 0x4001 \
    'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping'
leaf server extroot "localhost" 0x3002 \
    'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1'

# CRLs: the outdated one first (it must not list the revocation), then the
# current ones.
openssl ca -config ca-valroot/ca.cnf -gencrl -crl_lastupdate 20200101000000Z -crl_nextupdate 20200201000000Z \
    -out valroot-old.crl.pem 2>/dev/null
openssl ca -config ca-valroot/ca.cnf -revoke revoked.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -config ca-valroot/ca.cnf -gencrl -out valroot.crl.pem 2>/dev/null
openssl crl -in valroot.crl.pem -outform DER -out valroot.crl.der
openssl ca -config ca-prodroot/ca.cnf -gencrl -out prodroot.crl.pem 2>/dev/null
openssl ca -config ca-extroot/ca.cnf -gencrl -out extroot.crl.pem 2>/dev/null
cat valroot.crl.pem prodroot.crl.pem extroot.crl.pem >all.crl.pem

# PSEs.
cat prodroot.pem tsaroot.pem >anchors-prod.pem
cat valroot.pem tsaroot.pem >anchors-val.pem
cat extroot.pem tsaroot.pem >anchors-ext.pem
openssl crl2pkcs7 -in valroot.crl.pem -certfile anchors-val.pem -outform DER -out bag.p7b
openssl crl2pkcs7 -in valroot.crl.pem -certfile anchors-val.pem -out bag.p7b.pem
openssl pkcs12 -export -nokeys -in anchors-prod.pem -passout pass: -out WAWmgcrmw.pse
openssl pkcs12 -export -nokeys -in anchors-val.pem -passout pass: -out HEJkmdotmjkmr.pse
openssl pkcs12 -export -nokeys -in anchors-ext.pem -passout pass: -out external.pse
pse() { # name, root
    openssl pkcs12 -export -inkey "$1.key" -in "$1.pem" -certfile "anchors-${2}.pem" -passout pass:test -out "$1.pse"
}
cat intca.pem valroot.pem tsaroot.pem >anchors-int.pem
openssl pkcs12 -export -nokeys -in intca.pem -passout pass: -out intca-only.pse
pse intsigner int
pse prodsigner prod
pse signer val
pse revoked val
pse extsigner ext
pse server ext

cat >tsa.cnf <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $PWD/tsaserial
signer_cert = $PWD/tsa.pem
signer_key = $PWD/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 >tsaserial
