"""Certificates for the TLS tests, made at test time: a root that the tests
make the system's trust store, an intermediate under it, and one service
certificate for each way a chain can be good or bad.

make(folder, host) writes into FOLDER:

  root.pem                 the trusted root
  CASE.chain.pem, CASE.key.pem   for each CASE below: the chain the service
                           presents (leaf first) and the leaf's key

  good            leaf for HOST under the intermediate, sent with it
  expired         as good, but its validity ended yesterday
  wrong-name      as good, for another host name
  self-signed     a leaf for HOST that signs itself
  unknown-issuer  leaf for HOST under a root that nobody trusts
  partial-chain   leaf for HOST under the intermediate, sent without it
"""

import datetime
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

CASES = ("good", "expired", "wrong-name", "self-signed", "unknown-issuer", "partial-chain")


def _key():
    return ec.generate_private_key(ec.SECP256R1())


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _certificate(subject, subject_key, issuer, issuer_key, *, ca, host=None, days=(-1, 30)):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(_name(subject))
               .issuer_name(_name(issuer))
               .public_key(subject_key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now + datetime.timedelta(days=days[0]))
               .not_valid_after(now + datetime.timedelta(days=days[1]))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(digital_signature=True, content_commitment=False,
                          key_encipherment=False, data_encipherment=False, key_agreement=False,
                          key_cert_sign=True, crl_sign=True, encipher_only=False,
                          decipher_only=False), critical=True)
    if host:
        builder = builder.add_extension(x509.SubjectAlternativeName([x509.DNSName(host)]),
                                        critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


def _pem(certificate):
    return certificate.public_bytes(serialization.Encoding.PEM)


def _write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def make(folder, host):
    root_key = _key()
    root = _certificate("Forecast Test Root", root_key, "Forecast Test Root", root_key,
                        ca=True, days=(-2, 365))
    middle_key = _key()
    middle = _certificate("Forecast Test Intermediate", middle_key, "Forecast Test Root",
                          root_key, ca=True, days=(-2, 365))
    stranger_key = _key()
    _write(os.path.join(folder, "root.pem"), _pem(root))

    def leaf(name, days=(-1, 30), issuer=("Forecast Test Intermediate", None)):
        key = _key()
        issuer_name, issuer_key = issuer
        certificate = _certificate(name, key, issuer_name, issuer_key or middle_key, ca=False,
                                   host=name, days=days)
        return key, certificate

    chains = {}
    key, certificate = leaf(host)
    chains["good"] = (key, [certificate, middle])
    key, certificate = leaf(host, days=(-30, -1))
    chains["expired"] = (key, [certificate, middle])
    key, certificate = leaf("elsewhere.example.org")
    chains["wrong-name"] = (key, [certificate, middle])
    key = _key()
    chains["self-signed"] = (key, [_certificate(host, key, host, key, ca=False, host=host)])
    key, certificate = leaf(host, issuer=("Forecast Stranger Root", stranger_key))
    chains["unknown-issuer"] = (key, [certificate])
    key, certificate = leaf(host)
    chains["partial-chain"] = (key, [certificate])

    for case, (key, chain) in chains.items():
        _write(os.path.join(folder, case + ".chain.pem"), b"".join(_pem(c) for c in chain))
        _write(os.path.join(folder, case + ".key.pem"),
               key.private_bytes(serialization.Encoding.PEM,
                                 serialization.PrivateFormat.TraditionalOpenSSL,
                                 serialization.NoEncryption()))
    return os.path.join(folder, "root.pem")
