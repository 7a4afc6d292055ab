"""Independent checks of what the client sends through the home, with python3-cryptography: the
join proof of a passport answer, the move proof of a move to a new home, and the home's sealed
server list both ways.

Usage: home.py DIR. Reads DIR/in.json (made by the C++ side), writes DIR/out.json.
"""

import json
import os
import sys
from pathlib import Path

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

from dwen_interop import b64u, open_sealed, unb64u


def verifies(public_text: str, message: bytes, signature_text: str) -> bool:
    public = serialization.load_der_public_key(unb64u(public_text))
    raw = unb64u(signature_text)
    if len(raw) != 64:
        return False
    signature = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        public.verify(signature, message, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def seal(key: bytes, owner: str, plain: bytes) -> str:
    nonce = os.urandom(12)
    return b64u(nonce + AESGCM(key).encrypt(nonce, plain, b"dwen/servers|" + owner.encode()))


def main() -> None:
    folder = Path(sys.argv[1])
    given = json.loads((folder / "in.json").read_text())
    public = given["signing_key"]
    out = {}

    # The join proof: the label, the server id and the nonce's raw bytes, nothing in between.
    join = given["join"]
    nonce = unb64u(join["nonce"])
    joined = b"dwen/join|" + join["server_id"].encode() + nonce
    out["join_verifies"] = verifies(public, joined, join["proof"])
    out["join_as_text_verifies"] = verifies(
        public, b"dwen/join|" + join["server_id"].encode() + join["nonce"].encode(), join["proof"])
    out["join_other_server_verifies"] = verifies(
        public, b"dwen/join|" + given["other_server_id"].encode() + nonce, join["proof"])

    # The move proof: the label, the account and the new handle "@name@domain".
    move = given["move"]
    statement = b"dwen/move|" + move["account"].encode() + move["handle"].encode()
    out["move_upload_verifies"] = verifies(public, statement, move["upload_proof"])
    out["move_join_verifies"] = verifies(public, statement, move["join_proof"])
    out["move_old_handle_verifies"] = verifies(
        public, b"dwen/move|" + move["account"].encode() + move["old_handle"].encode(),
        move["upload_proof"])

    # The sealed list the client stored: opened here and compared with the compact form.
    lists = given["list"]
    key = unb64u(lists["list_key"])
    opened = open_sealed(key, lists["owner"], lists["sealed"])
    compact = json.dumps([{"id": e[0], "address": e[1]} for e in lists["entries"]],
                         separators=(",", ":"), ensure_ascii=False).encode()
    out["list_opened"] = opened.decode() if opened is not None else None
    out["list_is_compact_form"] = opened == compact
    out["list_other_owner_opens"] = open_sealed(key, lists["owner"] + "x", lists["sealed"]) is not None

    # A list sealed here, written loosely, for the client to read; and one for another owner.
    loose = ('[ {"address": "https://fern.example", "id": "s1", "note": 1},\n'
             '  ["s2", "https://sorrel.example:8443"] ]')
    out["sealed_here"] = seal(key, lists["owner"], loose.encode())
    out["sealed_here_other_owner"] = seal(key, "someone-else", b"[]")

    (folder / "out.json").write_text(json.dumps(out))


main()
