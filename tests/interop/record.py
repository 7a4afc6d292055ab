"""Independent checks of the server record, the sealed server list and the join and move
signatures, with python3-cryptography.

Usage: record.py DIR. Reads DIR/in.json (made by the C++ side), writes DIR/out.json.
"""

import base64
import hashlib
import json
import sys
from pathlib import Path

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec

from dwen_interop import b64u, open_sealed, sign, unb64u, verifies


def key_id(der: bytes) -> str:
    return base64.b32encode(hashlib.sha256(der).digest()[:16]).decode().rstrip("=").lower()


def make_record(signer: ec.EllipticCurvePrivateKey, server: ec.EllipticCurvePrivateKey):
    der = server.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
    )
    body = {
        "v": 1,
        "id": key_id(der),
        "key": b64u(der),
        "seq": 3,
        "issued_at": "2026-03-01T02:00:00+02:00",
        "expires_at": "2026-03-01T12:00:00Z",
        "name": "fern",
        "access": "invite",
        "connect": ["connect.example"],
        "note": {"ignored": True},
    }
    # Python's default separators put spaces in the body; the signed bytes are whatever was sent.
    body_bytes = json.dumps(body).encode()
    record = {"body": b64u(body_bytes), "sig": sign(signer, b"dwen/record|" + body_bytes)}
    return record, body


def main() -> None:
    folder = Path(sys.argv[1])
    given = json.loads((folder / "in.json").read_text())

    server = ec.generate_private_key(ec.SECP256R1())
    record, body = make_record(server, server)
    bad_record, _ = make_record(ec.generate_private_key(ec.SECP256R1()), server)

    list_key = unb64u(given["list_key"])
    opened = open_sealed(list_key, given["owner"], given["sealed"])
    out = {
        "record": record,
        "bad_record": bad_record,
        "id": body["id"],
        "key": body["key"],
        "opened": None if opened is None else opened.decode(),
        "other_owner_opens": open_sealed(list_key, given["owner"] + "x", given["sealed"]) is not None,
        "join_verifies": verifies(
            given["public_key"],
            b"dwen/join|" + given["server_id"].encode() + unb64u(given["nonce"]),
            given["join_sig"],
        ),
        "join_other_server_verifies": verifies(
            given["public_key"],
            b"dwen/join|" + given["server_id"].encode() + b"x" + unb64u(given["nonce"]),
            given["join_sig"],
        ),
        "move_verifies": verifies(
            given["public_key"],
            b"dwen/move|" + given["account"].encode()
            + ("@" + given["handle_name"] + "@" + given["handle_domain"]).encode(),
            given["move_sig"],
        ),
    }
    (folder / "out.json").write_text(json.dumps(out))


if __name__ == "__main__":
    main()
