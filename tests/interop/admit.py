"""Seals admission answers the way a server does, with python3-cryptography, for requests made by
our client code, and checks the request's proof.

Usage: admit.py IN OUT. IN holds {"request": <request JSON text>, "secret": <base64url>,
"answer": <answer JSON text>}; OUT gets {"proof_ok": bool, "eph_ok": bool, "server_key": <text>,
"sealed": {"iv", "ct"}, "wrong_nonce": {"iv", "ct"}, "wrong_id": {"iv", "ct"}}.
"""

import base64
import hashlib
import hmac
import json
import os
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64e(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def seal(server, eph, server_id, nonce_text, plaintext):
    shared = server.exchange(ec.ECDH(), eph)
    info = ("dwen/admit|%s|%s" % (server_id, nonce_text)).encode()
    key = HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info).derive(shared)
    iv = os.urandom(12)
    ct = AESGCM(key).encrypt(iv, plaintext.encode(), b"dwen/admit")
    return {"iv": b64e(iv), "ct": b64e(ct)}


def main():
    with open(sys.argv[1]) as f:
        given = json.load(f)
    request = json.loads(given["request"])
    secret = b64d(given["secret"])

    eph_der = b64d(request["eph"])
    eph = serialization.load_der_public_key(eph_der)
    eph_ok = (
        isinstance(eph, ec.EllipticCurvePublicKey)
        and isinstance(eph.curve, ec.SECP256R1)
        and eph.public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
        )
        == eph_der
        and len(eph_der) == 91
    )

    nonce = b64d(request["nonce"])
    covered = b"dwen/admit|" + request["id"].encode() + eph_der + nonce
    expected = hmac.new(secret, covered, hashlib.sha256).digest()
    proof_ok = len(nonce) == 16 and hmac.compare_digest(b64d(request["proof"]), expected)

    server = ec.generate_private_key(ec.SECP256R1())
    server_key = b64e(
        server.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
        )
    )
    answer = given["answer"]
    out = {
        "proof_ok": proof_ok,
        "eph_ok": eph_ok,
        "server_key": server_key,
        "sealed": seal(server, eph, request["id"], request["nonce"], answer),
        "wrong_nonce": seal(server, eph, request["id"], b64e(os.urandom(16)), answer),
        "wrong_id": seal(server, eph, "b" * 26, request["nonce"], answer),
    }
    with open(sys.argv[2], "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
