"""An independent reader and writer of the web app's sealed formats, for the interop test.

Argon2id and XChaCha20-Poly1305 come from libsodium (PyNaCl), AES-256-GCM from OpenSSL
(python3-cryptography); the authenticated data of an envelope is assembled here by hand.
Reads a JSON list of operations on standard input and writes a JSON list of results.
"""

import base64
import json
import os
import sys
import unicodedata

import nacl.bindings
import nacl.pwhash.argon2id
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    return base64.b64decode(text, validate=True)


def json_text(s):
    # A JSON string as the compact array writes it: escapes for the quote, the backslash and the
    # control characters, everything else as UTF-8.
    out = ['"']
    short = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}
    for ch in s:
        if ch in short:
            out.append(short[ch])
        elif ord(ch) < 0x20:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def associated_data(v, vault_id, resource_id, field_key, at):
    if v == 1:
        return None
    if v == 2:
        items = ["tw-password-v2", vault_id, resource_id, field_key]
    elif v == 3:
        items = ["tw-password-v3", vault_id, resource_id, field_key, at or ""]
    else:
        raise ValueError("unsupported envelope version %r" % v)
    return ("[" + ",".join(json_text(x) for x in items) + "]").encode("utf-8")


def derive(passphrase, kdf):
    if kdf["alg"] != "argon2id" or kdf["p"] != 1:
        raise ValueError("libsodium derives argon2id with one lane only")
    return nacl.pwhash.argon2id.kdf(
        32,
        unicodedata.normalize("NFKC", passphrase).encode("utf-8"),
        unb64(kdf["salt"]),
        opslimit=kdf["t"],
        memlimit=kdf["m"] * 1024,
    )


def open_bundle(op):
    bundle = op["bundle"]
    if bundle["aead"]["alg"] != "xchacha20poly1305":
        raise ValueError("unexpected aead")
    key = derive(op["passphrase"], bundle["kdf"])
    plain = nacl.bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(
        unb64(bundle["ct"]), None, unb64(bundle["aead"]["nonce"]), key
    )
    return {"contents": json.loads(plain.decode("utf-8"))}


def seal_bundle(op):
    kdf = {"alg": "argon2id", "salt": b64(os.urandom(16)), "m": 65536, "t": 3, "p": 1}
    nonce = os.urandom(24)
    key = derive(op["passphrase"], kdf)
    plain = json.dumps(op["contents"], ensure_ascii=False).encode("utf-8")
    ct = nacl.bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(plain, None, nonce, key)
    return {"v": 1, "kdf": kdf, "aead": {"alg": "xchacha20poly1305", "nonce": b64(nonce)}, "ct": b64(ct)}


def open_envelope(op):
    env = op["envelope"]
    aad = associated_data(env["v"], env["vaultId"], op["resourceId"], op["fieldKey"], env.get("at"))
    plain = AESGCM(unb64(op["key"])).decrypt(unb64(env["iv"]), unb64(env["ct"]), aad)
    return {"value": plain.decode("utf-8")}


def seal_envelope(op):
    v = op.get("v", 3)
    at = op.get("at")
    iv = os.urandom(12)
    aad = associated_data(v, op["vaultId"], op["resourceId"], op["fieldKey"], at)
    ct = AESGCM(unb64(op["key"])).encrypt(iv, op["value"].encode("utf-8"), aad)
    env = {"v": v, "vaultId": op["vaultId"], "iv": b64(iv), "ct": b64(ct)}
    if at is not None:
        env["at"] = at
    return env


def seal_secret(op):
    nonce = os.urandom(12)
    return {"ciphertext": b64(nonce + AESGCM(unb64(op["key"])).encrypt(nonce, op["value"].encode("utf-8"), None))}


OPS = {
    "open-bundle": open_bundle,
    "seal-bundle": seal_bundle,
    "open-envelope": open_envelope,
    "seal-envelope": seal_envelope,
    "seal-secret": seal_secret,
}


def run(op):
    try:
        return {"ok": OPS[op["op"]](op)}
    except Exception as err:  # a refusal is a result the test looks at
        return {"error": "%s: %s" % (type(err).__name__, err)}


if __name__ == "__main__":
    json.dump([run(op) for op in json.load(sys.stdin)], sys.stdout, ensure_ascii=False)
