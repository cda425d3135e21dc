#!/usr/bin/python3
# A foreign file-transfer peer for loopback tests: slixmpp with stream
# initiation (XEP-0095/0096) over SOCKS5 bytestreams (XEP-0065).
# Usage: ftpeer.py recv JID PASSWORD PORT CAFILE OUTDIR
#        ftpeer.py send JID PASSWORD PORT CAFILE TO FILE
# Prints "READY <full jid>", then "RECEIVED <name> <bytes> <sha256>" or
# "SENT <bytes>", or "FAILED <reason>". Ends after one transfer.
import asyncio
import logging
import hashlib
import os
import sys
import uuid

import slixmpp
from slixmpp.plugins.xep_0096.stanza import File


class Peer(slixmpp.ClientXMPP):
    def __init__(self, args):
        super().__init__(args[1], args[2])
        self.mode = args[0]
        self.args = args
        self.ca_certs = args[4]
        for plugin in ("xep_0030", "xep_0020", "xep_0065", "xep_0095", "xep_0096"):
            self.register_plugin(plugin)
        # slixmpp 1.8 files its offer handler as a plain callback, so the
        # coroutine never runs: file it again as a coroutine.
        self.remove_handler("SI Request")
        self.register_handler(slixmpp.xmlstream.handler.CoroutineCallback(
            "SI Request", slixmpp.xmlstream.matcher.StanzaPath("iq@type=set/si"),
            self["xep_0095"]._handle_request))
        self.add_event_handler("session_start", self.started)
        self.add_event_handler("si_request", self.offered)
        self.add_event_handler("socks5_data", self.data)
        self.add_event_handler("socks5_closed", self.closed)
        self.digest = hashlib.sha256()
        self.count = 0
        self.name = None
        self.out_file = None

    def say(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    async def started(self, event):
        self.send_presence()
        await self.get_roster()
        self.say("READY " + str(self.boundjid.full))
        if self.mode == "send":
            asyncio.ensure_future(self.send_file())

    async def offered(self, iq):
        self.name = iq["si"]["file"]["name"]
        self.out_file = open(os.path.join(self.args[5], os.path.basename(self.name) or "file"), "wb")
        await self["xep_0095"].accept(iq["from"], iq["si"]["id"])

    def data(self, data):
        if self.out_file:
            self.out_file.write(data)
        self.digest.update(data)
        self.count += len(data)

    def closed(self, exc):
        if self.mode == "recv" and self.out_file:
            self.out_file.close()
            self.say("RECEIVED %s %d %s" % (self.name, self.count, self.digest.hexdigest()))
            self.disconnect()

    async def send_file(self):
        to, path = self.args[5], self.args[6]
        size = os.path.getsize(path)
        try:
            # slixmpp 1.8's file offer hands plain texts where its form wants
            # option mappings: the offer is made here with a mapping.
            data = File()
            data["name"] = os.path.basename(path)
            data["size"] = size
            sid = uuid.uuid4().hex
            await self["xep_0095"].offer(to, sid=sid, profile=File.namespace, payload=data,
                                         methods=[{"value": "http://jabber.org/protocol/bytestreams"}],
                                         timeout=20)
            sid_sock = await self["xep_0065"].handshake(to, sid=sid, timeout=20)
            if sid_sock is None:
                self.say("FAILED handshake")
                self.disconnect()
                return
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(65536)
                    if not chunk:
                        break
                    await sid_sock.write(chunk)
            # The transport sends what it still buffers before it closes.
            sid_sock.transport.close()
            await asyncio.sleep(0.5)
            self.say("SENT %d" % size)
        except Exception as e:  # reported to the test, which fails on it
            self.say("FAILED %r" % (e,))
        self.disconnect()


def main():
    if os.environ.get("FTPEER_DEBUG"):
        logging.basicConfig(level=logging.DEBUG, stream=sys.stderr)
    peer = Peer(sys.argv[1:])
    peer.connect(address=("127.0.0.1", int(sys.argv[4])))
    peer.add_event_handler("disconnected", lambda e: sys.exit(0))
    asyncio.get_event_loop().run_forever()


if __name__ == "__main__":
    main()
