"""Independent checks of password secrets, key backups, envelopes and security codes with
python3-cryptography.

Usage: keys.py DIR. Reads DIR/in.json (made by the C++ side), writes DIR/out.json.
"""

import hashlib
import json
import os
import sys
from pathlib import Path

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

from dwen_interop import b64u, sign, unb64u, verifies


def hkdf(key: bytes, info: bytes) -> bytes:
    return HKDF(hashes.SHA256(), 32, None, info).derive(key)


def public_text(key) -> str:
    return b64u(key.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo))


def private_text(key) -> str:
    return b64u(key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def secrets(password: str, salt: bytes, iterations: int):
    stretched = PBKDF2HMAC(hashes.SHA256(), 32, salt, max(iterations, 1)).derive(password.encode())
    return (b64u(hkdf(stretched, b"dwen/auth")), hkdf(stretched, b"dwen/backup"),
            hkdf(stretched, b"dwen/servers"))


def wrap_text(c, e, user, kv) -> bytes:
    return f"dwen/wrap|{c}|{e}|{user}|{kv}".encode()


def half(party) -> list:
    digest = hashlib.sha256(f"dwen/safety|{party['id']}|".encode() + unb64u(party["public_key"])
                            + unb64u(party["signing_key"])).digest()
    return ["%05d" % (int.from_bytes(digest[5 * k:5 * k + 5], "big") % 100000) for k in range(6)]


def main() -> None:
    folder = Path(sys.argv[1])
    given = json.loads((folder / "in.json").read_text())
    out = {}

    auth, backup_key, list_key = secrets(given["password"], unb64u(given["salt"]), given["iterations"])
    out["auth"], out["list_key"] = auth, b64u(list_key)

    # Our backup, opened here.
    user = given["user_id"]
    label = f"dwen/backup|{user}".encode()
    sealed = unb64u(given["backup"])
    opened = json.loads(AESGCM(backup_key).decrypt(sealed[:12], sealed[12:], label))
    out["backup_public"] = [
        public_text(serialization.load_der_private_key(unb64u(opened["ecdh"]), None)),
        public_text(serialization.load_der_private_key(unb64u(opened["sign"]), None)),
    ]
    try:
        AESGCM(backup_key).decrypt(sealed[:12], sealed[12:], f"dwen/backup|{user + 1}".encode())
        out["backup_other_user_opens"] = True
    except InvalidTag:
        out["backup_other_user_opens"] = False
    # A backup made here, keys in the other order.
    ecdh_key, sign_key = ec.generate_private_key(ec.SECP256R1()), ec.generate_private_key(ec.SECP256R1())
    nonce = os.urandom(12)
    plain = json.dumps({"sign": private_text(sign_key), "ecdh": private_text(ecdh_key)}).encode()
    out["python_backup"] = b64u(nonce + AESGCM(backup_key).encrypt(nonce, plain, label))
    out["python_backup_public"] = [public_text(ecdh_key), public_text(sign_key)]

    # Our envelope, opened with the recipient key we were given.
    env = given["envelope"]
    c, e, rid, rkv = given["conversation"], given["epoch"], given["recipient_id"], given["recipient_kv"]
    text = wrap_text(c, e, rid, rkv)
    from_text = f"|{env['by']}|{env['kv']}".encode()
    signed = text + from_text + unb64u(env["eph"]) + unb64u(env["iv"]) + unb64u(env["ct"])
    out["envelope_verifies"] = verifies(given["sender_signing_key"], signed, env["sig"])
    recipient = serialization.load_der_private_key(unb64u(given["recipient_private"]), None)
    eph = serialization.load_der_public_key(unb64u(env["eph"]))
    wrapping = hkdf(recipient.exchange(ec.ECDH(), eph), text)
    out["epoch_key"] = b64u(AESGCM(wrapping).decrypt(unb64u(env["iv"]), unb64u(env["ct"]), text))

    # An envelope made here for the recipient the C++ side holds.
    sender = ec.generate_private_key(ec.SECP256R1())
    ephemeral = ec.generate_private_key(ec.SECP256R1())
    ours = serialization.load_der_public_key(unb64u(given["our_public"]))
    text = wrap_text(c, e, given["our_id"], given["our_kv"])
    wrapping = hkdf(ephemeral.exchange(ec.ECDH(), ours), text)
    nonce = os.urandom(12)
    ct = AESGCM(wrapping).encrypt(nonce, unb64u(given["python_epoch_key"]), text)
    eph_der = unb64u(public_text(ephemeral))
    by, kv = 99, 4
    out["python_envelope"] = {
        "eph": public_text(ephemeral), "iv": b64u(nonce), "ct": b64u(ct), "by": by, "kv": kv,
        "rv": given["our_kv"],
        "sig": sign(sender, text + f"|{by}|{kv}".encode() + eph_der + nonce + ct),
    }
    out["python_sender"] = public_text(sender)

    # The security code of the two parties, the smaller id (bytewise) first.
    a, b = given["parties"]
    first, second = (a, b) if a["id"].encode() <= b["id"].encode() else (b, a)
    out["code"] = half(first) + half(second)
    (folder / "out.json").write_text(json.dumps(out))


if __name__ == "__main__":
    main()
