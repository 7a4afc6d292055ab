# Messages across implementations: opens a message sealed by the client (checking its signature,
# its associated data and its blind search tokens) and seals one of its own for the client to open.
# Usage: conversation.py <in.json> <out.json>

import base64
import hashlib
import hmac
import json
import re
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import (
    decode_dss_signature,
    encode_dss_signature,
)
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def b64d(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def b64e(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def hkdf(key, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info.encode()).derive(key)


def sealed_text(conversation, epoch, user, kv):
    return f"dwen/msg|{conversation}|{epoch}|{user}|{kv}"


def ascii_terms(text):
    # The client's normalisation on plain ASCII text: tokens blanked, lower case, alphanumeric runs.
    text = re.sub(r"<[@#!][^>]*>", " ", text).lower()
    terms = set()
    for word in re.findall(r"[a-z0-9]+", text):
        word = word[:24]
        if len(word) < 2:
            continue
        terms.add(word)
        for n in range(3, len(word)):
            terms.add(word[:n])
    return terms


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    c, e = request["conversation"], request["epoch"]
    epoch_key = b64d(request["epoch_key"])
    message_key = hkdf(epoch_key, f"dwen/msg|{c}|{e}")
    search_key = hkdf(epoch_key, f"dwen/search|{c}|{e}")
    out = {}

    # The client's post: verify, then open.
    body = request["posted"]
    cipher = body["cipher"]
    text = sealed_text(c, cipher["epoch"], request["client_user"], cipher["kv"]).encode()
    nonce, ct, sig = b64d(cipher["iv"]), b64d(cipher["ct"]), b64d(cipher["sig"])
    public = serialization.load_der_public_key(b64d(request["client_signing_key"]))
    der = encode_dss_signature(int.from_bytes(sig[:32], "big"), int.from_bytes(sig[32:], "big"))
    public.verify(der, text + nonce + ct, ec.ECDSA(hashes.SHA256()))
    payload = json.loads(AESGCM(message_key).decrypt(nonce, ct, text))
    out["opened"] = payload
    expected = sorted(
        hmac.new(search_key, t.encode(), hashlib.sha256).hexdigest()
        for t in ascii_terms(payload["text"])
    )
    out["tokens_match"] = expected == body["tokens"]

    # A message of our own.
    own = ec.generate_private_key(ec.SECP256R1())
    own_public = own.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
    )
    user, kv = request["python_user"], 1
    plain = json.dumps(
        {"text": "Grüße from Python", "kind": "me", "files": [request["file"]]},
        separators=(",", ":"),
        ensure_ascii=False,
    ).encode()
    nonce = bytes(range(12))
    text = sealed_text(c, e, user, kv).encode()
    ct = AESGCM(message_key).encrypt(nonce, plain, text)
    r, s = decode_dss_signature(own.sign(text + nonce + ct, ec.ECDSA(hashes.SHA256())))
    out["sealed"] = {
        "v": 1, "epoch": e, "kv": kv, "iv": b64e(nonce), "ct": b64e(ct),
        "sig": b64e(r.to_bytes(32, "big") + s.to_bytes(32, "big")),
    }
    out["python_signing_key"] = b64e(own_public)
    with open(sys.argv[2], "w") as f:
        json.dump(out, f)


main()
