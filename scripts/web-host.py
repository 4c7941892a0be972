#!/usr/bin/env python3
# Stands in for the maker's software host on 127.0.0.1, for a build made with
# -DHALVBSL_SOFTWARE_HOST=http://127.0.0.1:PORT: GET serves the files of FOLDER (the version
# finder's page is FOLDER/versionfinder/qt7pro-firmware.html); a POST is answered
# "Script Completed", the reply the feedback form takes for a successful send, and its body is
# kept as FOLDER/feedback-N.txt.
#   scripts/web-host.py PORT FOLDER
import http.server
import os
import sys


class Host(http.server.SimpleHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        n = 1
        while os.path.exists(os.path.join(self.directory, "feedback-%d.txt" % n)):
            n += 1
        with open(os.path.join(self.directory, "feedback-%d.txt" % n), "wb") as f:
            f.write(body)
        reply = b"Script Completed"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


if len(sys.argv) != 3:
    sys.exit("usage: web-host.py PORT FOLDER")
folder = os.path.abspath(sys.argv[2])
server = http.server.ThreadingHTTPServer(
    ("127.0.0.1", int(sys.argv[1])), lambda *a: Host(*a, directory=folder))
print("serving %s on http://127.0.0.1:%s" % (folder, sys.argv[1]), flush=True)
server.serve_forever()
