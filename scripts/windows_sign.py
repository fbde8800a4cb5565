#!/usr/bin/env python3
"""Signs Windows files in place with the office's code-signing certificate
(Authenticode, SHA-256, with osslsigncode from Debian):

    windows_sign.py FILE...

The certificate is a PKCS#12 file named by KLIENT_SIGN_PKCS12; its password
comes from the file KLIENT_SIGN_PASSWORD_FILE names, or from
KLIENT_SIGN_PASSWORD, and is handed to osslsigncode in a file of its own,
never on a command line or in the output. KLIENT_SIGN_TIMESTAMP names a
timestamp server (RFC 3161), so that the signatures outlive the
certificate. Without KLIENT_SIGN_PKCS12 nothing is signed; --say-unsigned
then says so. Exit status 1, with the reason, when a file cannot be signed
(a wrong password, a file that is no certificate).
"""

import os
import subprocess
import sys
import tempfile

NAME = "Klient"


def password_file(directory):
    """The password in a file only this user can read: osslsigncode's -readpass."""
    given = os.environ.get("KLIENT_SIGN_PASSWORD_FILE")
    if given:
        return given
    path = os.path.join(directory, "password")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(os.environ.get("KLIENT_SIGN_PASSWORD", ""))
    return path


def sign(path, certificate, password, timestamp):
    signed = path + ".signed"
    command = ["osslsigncode", "sign", "-pkcs12", certificate, "-readpass", password, "-h", "sha256",
               "-n", NAME, "-in", path, "-out", signed]
    if timestamp:
        command += ["-ts", timestamp]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        if os.path.exists(signed):
            os.remove(signed)
        # osslsigncode names what it could not read; no password is in it.
        reason = " ".join(line.strip() for line in result.stdout.splitlines() if line.strip())[-400:]
        sys.exit(f"windows_sign.py: could not sign {os.path.basename(path)} with {certificate} "
                 f"(a wrong password, or no PKCS#12 certificate with its key?): {reason}")
    os.replace(signed, path)


def main():
    args = sys.argv[1:]
    say = "--say-unsigned" in args
    files = [a for a in args if a != "--say-unsigned"]
    certificate = os.environ.get("KLIENT_SIGN_PKCS12")
    if not certificate:
        if say:
            print("windows_sign.py: no code-signing certificate (KLIENT_SIGN_PKCS12): the Windows build is unsigned")
        return
    if not os.path.isfile(certificate):
        sys.exit(f"windows_sign.py: no certificate at {certificate} (KLIENT_SIGN_PKCS12)")
    with tempfile.TemporaryDirectory() as tmp:
        password = password_file(tmp)
        for path in files:
            sign(path, certificate, password, os.environ.get("KLIENT_SIGN_TIMESTAMP"))
    print(f"windows_sign.py: signed {len(files)} file(s) with {certificate}")


if __name__ == "__main__":
    main()
