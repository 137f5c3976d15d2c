// A loopback TCP server for tests of the outbound clients' deadlines: it
// reads each request head, writes what the script sends at once, then
// drips the rest one byte at a time, so that every read of the client is
// kept alive while the whole answer never arrives in time.
import { createServer, type Socket } from "node:net";

export type DripScript = (requestHead: string) => { now: string | Uint8Array; drip: string | Uint8Array };

export type DripServer = {
  port: number;
  /** Connections accepted so far. */
  connections: () => number;
  /** Ends every connection and the listener. */
  close: () => Promise<void>;
};

export async function startDripServer(script: DripScript, intervalMs = 2000): Promise<DripServer> {
  const sockets = new Set<Socket>();
  const timers = new Set<ReturnType<typeof setInterval>>();
  let accepted = 0;
  const server = createServer((socket) => {
    accepted += 1;
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => socket.destroy());
    let head = Buffer.alloc(0);
    const onData = (data: Buffer) => {
      head = Buffer.concat([head, data]);
      const end = head.indexOf("\r\n\r\n");
      if (end < 0) return;
      socket.off("data", onData);
      const { now, drip } = script(head.subarray(0, end).toString("latin1"));
      if (now.length > 0) socket.write(now);
      const bytes = typeof drip === "string" ? Buffer.from(drip, "latin1") : Buffer.from(drip);
      let at = 0;
      const timer = setInterval(() => {
        if (at >= bytes.length || socket.destroyed) {
          clearInterval(timer);
          timers.delete(timer);
          return;
        }
        socket.write(bytes.subarray(at, at + 1));
        at += 1;
      }, intervalMs);
      timers.add(timer);
    };
    socket.on("data", onData);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  const port = typeof address === "object" && address !== null ? address.port : 0;
  return {
    port,
    connections: () => accepted,
    close: async () => {
      for (const timer of timers) clearInterval(timer);
      timers.clear();
      for (const socket of sockets) socket.destroy();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
