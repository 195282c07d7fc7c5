#!/usr/bin/python3
# Computes, with an independent signer (Debian's python3-botocore), the
# Authorization headers that firma_test.cpp expects. Run it by hand after
# changing a case there:  /usr/bin/python3 tests/motore/r2/firme_botocore.py
# It encodes paths and queries itself (urllib's quote), so the test's
# expectations do not come from the client's own encoder.
import datetime
from urllib.parse import quote

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

HOST = "0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com"
AK = "AKIDTARVOPROVA000001"
SK = "segreto/di+prova/0123456789abcdefghijklmno"
BUCKET = "tarvo-prove"
ORA = datetime.datetime(2026, 1, 5, 14, 30, 5)


class Fermo(datetime.datetime):
    @classmethod
    def utcnow(cls):
        return ORA


botocore.auth.datetime.datetime = Fermo


class SenzaFirmaCorpo:  # a client configuration asking for UNSIGNED-PAYLOAD
    s3 = {"payload_signing_enabled": False}


# name, method, key (None: the bucket), query (final pairs), headers
CASI = [
    ("bucket", "GET", None, {}, {}),
    ("elenco", "GET", None, {"list-type": "2", "prefix": "p/versioni/s/a b.txt",
                             "continuation-token": "p/k+1=2&x"}, {}),
    ("metti", "PUT", "p/attuale/s/doc.txt", {},
     {"content-type": "application/octet-stream", "x-amz-meta-mtime": "1000", "x-amz-meta-size": "42"}),
    ("avvia", "POST", "p/grande.bin", {"uploads": ""},
     {"content-type": "application/octet-stream", "x-amz-meta-mtime": "7"}),
    ("annulla", "DELETE", "p/grande.bin", {"uploadId": "2~abc/DEF+ghi="}, {}),
    ("parte", "PUT", "p/grande.bin", {"partNumber": "12", "uploadId": "X"}, {}),
    ("ripetuti", "GET", "k", {"a": "1", "b": "3", "c": ""}, {}),
    ("codifica", "GET", "docs/a b+\u00fc.txt", {}, {}),
    ("segmenti", "GET", "x/~@ ../\u00e9//+ .", {}, {}),
    ("vuota", "GET", "", {}, {}),
    ("copia", "PUT", "p/versioni/s/a b.txt@2026-01-05T14-30-05Z", {},
     {"x-amz-copy-source": "tarvo-prove/p/attuale/s/a%20b.txt"}),
    ("spazi", "PUT", "k", {}, {"content-type": "text/plain", "x-amz-meta-a": " 1 ",
                               "x-amz-meta-b": "due  parole   e  tre"}),
    ("testa", "HEAD", "p/versioni/s/a.txt@2026-01-05T14-30-05Z", {}, {}),
    ("completa", "POST", "p/grande.bin", {"uploadId": "X"}, {"content-type": "application/xml"}),
]

for nome, metodo, chiave, query, intestazioni in CASI:
    percorso = "/" + BUCKET + ("" if chiave is None else "/" + quote(chiave, safe="/"))
    r = AWSRequest(method=metodo, url="https://" + HOST + percorso, headers=dict(intestazioni), params=query)
    r.context["client_config"] = SenzaFirmaCorpo()
    botocore.auth.S3SigV4Auth(Credentials(AK, SK), "s3", "auto").add_auth(r)
    assert r.headers["X-Amz-Content-SHA256"] == "UNSIGNED-PAYLOAD", nome
    assert r.headers["X-Amz-Date"] == "20260105T143005Z", nome
    print(f'{nome}: {r.headers["Authorization"]}')
