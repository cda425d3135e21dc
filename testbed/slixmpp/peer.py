#!/usr/bin/python3
# A scripted XMPP client for loopback tests, driven over stdin/stdout.
# Usage: peer.py JID PASSWORD PORT CAFILE
# Prints "READY <full jid>" once the session is up (roster fetched, no presence
# sent), then one line "IN <stanza>" per stanza received. Each stdin line is
# either raw XML, sent as it is, or "QUIT".
import asyncio
import os
import sys

import slixmpp


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, cafile):
        super().__init__(jid, password)
        self.ca_certs = cafile
        self.pending = ""
        # The test decides every subscription itself.
        self.roster.auto_authorize = None
        self.roster.auto_subscribe = False
        self.add_event_handler("session_start", self.started)
        self.add_event_handler("failed_auth", lambda e: self.out("FAILED auth"))
        for kind in ("message", "presence", "iq"):
            self.register_handler(slixmpp.xmlstream.handler.Callback(
                "log " + kind, slixmpp.xmlstream.matcher.MatchXPath("{jabber:client}" + kind),
                self.log_in))

    def out(self, line):
        sys.stdout.write(line.replace("\n", " ") + "\n")
        sys.stdout.flush()

    def log_in(self, stanza):
        self.out("IN " + str(stanza))

    async def started(self, event):
        await self.get_roster()
        loop = asyncio.get_event_loop()
        loop.add_reader(sys.stdin.fileno(), self.command)
        self.out("READY " + str(self.boundjid.full))

    def command(self):
        # Unbuffered: readline() would keep later lines in Python's buffer,
        # where the fd watcher never sees them.
        data = os.read(sys.stdin.fileno(), 65536)
        if not data:
            self.quit()
            return
        self.pending += data.decode("utf-8")
        while "\n" in self.pending:
            line, self.pending = self.pending.split("\n", 1)
            if line.strip() == "QUIT":
                self.quit()
                return
            if line.strip():
                self.send_raw(line.strip())

    def quit(self):
        asyncio.get_event_loop().remove_reader(sys.stdin.fileno())
        self.disconnect()
        asyncio.get_event_loop().call_later(1.0, lambda: sys.exit(0))


def main():
    jid, password, port, cafile = sys.argv[1:5]
    peer = Peer(jid, password, cafile)
    peer.connect(address=("127.0.0.1", int(port)))
    peer.add_event_handler("disconnected", lambda e: sys.exit(0))
    asyncio.get_event_loop().run_forever()


if __name__ == "__main__":
    main()
