"""The other side of the codec's interop checks, on python3-cryptography.

Usage: codec.py answer|open <input.json> <output.json>

Byte strings travel as base64url without padding, as the system writes them; keys as their
SubjectPublicKeyInfo / PKCS#8 DER texts.

answer: loads the C++ side's keys, verifies its signatures, opens what it sealed, and makes keys,
        signatures and sealed values of its own for the C++ side to check.
open:   opens what the C++ side sealed to the key made by "answer".
"""

import base64
import json
import os
import sys

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature,
    encode_dss_signature,
)
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64e(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def spki_text(public_key):
    return b64e(
        public_key.public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
        )
    )


def pkcs8_text(private_key):
    return b64e(
        private_key.private_bytes(
            serialization.Encoding.DER,
            serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption(),
        )
    )


def verify(public_key, message, signature_text):
    raw = b64d(signature_text)
    if len(raw) != 64:
        return False
    r = int.from_bytes(raw[:32], "big")
    s = int.from_bytes(raw[32:], "big")
    try:
        public_key.verify(encode_dss_signature(r, s), message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def sign(private_key, message):
    r, s = decode_dss_signature(private_key.sign(message, ec.ECDSA(hashes.SHA256())))
    return b64e(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


def derive(private_key, public_key, info):
    shared = private_key.exchange(ec.ECDH(), public_key)
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info).derive(shared)


def open_sealed(key, item):
    try:
        return b64e(AESGCM(key).decrypt(b64d(item["nonce"]), b64d(item["sealed"]), b64d(item["aad"])))
    except InvalidTag:
        return None


def answer(request):
    ours = {}
    # The C++ side's key texts.
    their_public = serialization.load_der_public_key(b64d(request["public_key"]))
    their_private = serialization.load_der_private_key(b64d(request["private_key"]), password=None)
    ours["private_scalar"] = b64e(their_private.private_numbers().private_value.to_bytes(32, "big"))
    ours["private_matches_public"] = spki_text(their_private.public_key()) == request["public_key"]
    ours["public_key_rewritten"] = spki_text(their_public)
    ours["private_key_rewritten"] = pkcs8_text(their_private)
    ours["verified"] = [
        verify(their_public, b64d(item["message"]), item["signature"])
        for item in request["signatures"]
    ]
    ours["opened"] = [open_sealed(b64d(item["key"]), item) for item in request["sealed"]]

    # Keys, signatures and sealed values of our own.
    mine = ec.generate_private_key(ec.SECP256R1())
    ours["my_public_key"] = spki_text(mine.public_key())
    ours["my_private_key"] = pkcs8_text(mine)
    messages = [b"", b"dwen/record|" + os.urandom(40)] + [os.urandom(n) for n in (1, 100, 1000)]
    signatures = []
    high_s = False
    for message in messages:
        signature = sign(mine, message)
        high_s = high_s or int.from_bytes(b64d(signature)[32:], "big") > ORDER // 2
        signatures.append({"message": b64e(message), "signature": signature})
    # Keep signing until a high s has been seen, so both halves cross over.
    while not high_s:
        message = os.urandom(16)
        signature = sign(mine, message)
        high_s = int.from_bytes(b64d(signature)[32:], "big") > ORDER // 2
        signatures.append({"message": b64e(message), "signature": signature})
    ours["signatures"] = signatures

    sealed = []
    for size in (0, 1, 16, 1000):
        key = AESGCM.generate_key(bit_length=256)
        nonce = os.urandom(12)
        plaintext = os.urandom(size)
        aad = b"dwen/servers|" + str(size).encode()
        sealed.append(
            {
                "key": b64e(key),
                "nonce": b64e(nonce),
                "aad": b64e(aad),
                "plaintext": b64e(plaintext),
                "sealed": b64e(AESGCM(key).encrypt(nonce, plaintext, aad)),
            }
        )
    ours["sealed"] = sealed

    # Sealed to the C++ side's public key: ephemeral ECDH, HKDF with the labelled info, then
    # AES-GCM under the derived key.
    agreed = []
    for text in (b"", b"a wrapped epoch key", os.urandom(300)):
        ephemeral = ec.generate_private_key(ec.SECP256R1())
        info = b"dwen/wrap|" + os.urandom(8).hex().encode()
        key = derive(ephemeral, their_public, info)
        nonce = os.urandom(12)
        agreed.append(
            {
                "ephemeral": spki_text(ephemeral.public_key()),
                "info": b64e(info),
                "nonce": b64e(nonce),
                "aad": b64e(info),
                "plaintext": b64e(text),
                "sealed": b64e(AESGCM(key).encrypt(nonce, text, info)),
            }
        )
    ours["agreed"] = agreed
    return ours


def open_agreed(request):
    mine = serialization.load_der_private_key(b64d(request["my_private_key"]), password=None)
    opened = []
    for item in request["agreed"]:
        ephemeral = serialization.load_der_public_key(b64d(item["ephemeral"]))
        key = derive(mine, ephemeral, b64d(item["info"]))
        opened.append(open_sealed(key, item))
    return {"opened": opened}


def main():
    mode, source, target = sys.argv[1:4]
    with open(source, encoding="utf-8") as f:
        request = json.load(f)
    result = answer(request) if mode == "answer" else open_agreed(request)
    with open(target, "w", encoding="utf-8") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
