"""Helpers the interop scripts share: unpadded URL-safe base64, P-256 signatures as 64 bytes of
r and s, and the sealed server lists.

Each script is run as `python3 <dir>/<name>.py`, so this module, beside it, is on sys.path.
"""

import base64

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature,
    encode_dss_signature,
)
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def b64u(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64u(text: str) -> bytes:
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def sign(key: ec.EllipticCurvePrivateKey, message: bytes) -> str:
    r, s = decode_dss_signature(key.sign(message, ec.ECDSA(hashes.SHA256())))
    return b64u(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


def verifies(public_text: str, message: bytes, signature_text: str) -> bool:
    public = serialization.load_der_public_key(unb64u(public_text))
    raw = unb64u(signature_text)
    signature = encode_dss_signature(
        int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        public.verify(signature, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def open_sealed(key: bytes, owner: str, sealed: str):
    """The plaintext of a sealed server list (nonce, then AES-GCM), or None if it does not open."""
    raw = unb64u(sealed)
    try:
        return AESGCM(key).decrypt(raw[:12], raw[12:], b"dwen/servers|" + owner.encode())
    except InvalidTag:
        return None
