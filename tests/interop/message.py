"""Independent checks of sealed messages and epoch keys with python3-cryptography.

Usage: message.py DIR. Reads DIR/in.json (made by the C++ side), writes DIR/out.json.
"""

import json
import os
import sys
from pathlib import Path

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature,
    encode_dss_signature,
)
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

from dwen_interop import b64u, unb64u


def hkdf(key: bytes, info: str) -> bytes:
    return HKDF(hashes.SHA256(), 32, None, info.encode()).derive(key)


def sealed_text(c: int, e: int, user: int, kv: int) -> bytes:
    return f"dwen/msg|{c}|{e}|{user}|{kv}".encode()


def open_cipher(cipher, key, c, user, signing_text):
    text = sealed_text(c, cipher["epoch"], user, cipher["kv"])
    iv, ct = unb64u(cipher["iv"]), unb64u(cipher["ct"])
    sig = unb64u(cipher["sig"])
    public = serialization.load_der_public_key(unb64u(signing_text))
    try:
        public.verify(
            encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big")),
            text + iv + ct,
            ec.ECDSA(hashes.SHA256()),
        )
    except InvalidSignature:
        return "bad signature"
    try:
        return AESGCM(key).decrypt(iv, ct, text).decode()
    except InvalidTag:
        return "ciphertext does not open"


def main() -> None:
    folder = Path(sys.argv[1])
    given = json.loads((folder / "in.json").read_text())
    epoch_key = unb64u(given["epoch_key"])
    c, e, user, kv = given["conversation"], given["epoch"], given["user"], given["kv"]
    message_key = hkdf(epoch_key, f"dwen/msg|{c}|{e}")
    search_key = hkdf(epoch_key, f"dwen/search|{c}|{e}")
    out = {
        "message_key": b64u(message_key),
        "search_key": b64u(search_key),
        "opened": open_cipher(given["cipher"], message_key, c, user, given["signing_key"]),
        "opened_elsewhere": open_cipher(given["cipher"], message_key, c + 1, user, given["signing_key"]),
    }
    # Python's own message for the C++ side to open.
    signer = ec.generate_private_key(ec.SECP256R1())
    nonce = os.urandom(12)
    text = sealed_text(c, e, user, kv)
    plain = given["python_payload"].encode()
    ct = AESGCM(message_key).encrypt(nonce, plain, text)
    r, s = decode_dss_signature(signer.sign(text + nonce + ct, ec.ECDSA(hashes.SHA256())))
    out["cipher"] = {"v": 1, "epoch": e, "kv": kv, "iv": b64u(nonce), "ct": b64u(ct),
                     "sig": b64u(r.to_bytes(32, "big") + s.to_bytes(32, "big"))}
    out["signing_key"] = b64u(signer.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo))
    (folder / "out.json").write_text(json.dumps(out))


if __name__ == "__main__":
    main()
