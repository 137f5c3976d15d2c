// What the bridge script knows of the commands, from contracts/commands.json
// through the generated tables: the commands that stream, on the run's stream.
import { STREAMING_COMMANDS } from "../commands/names";
import { AI_STREAM_EVENT_NAME } from "../events";
import type { BridgeCommands } from "./core";

export const BRIDGE_COMMANDS: BridgeCommands = {
  streamCommands: new Set(STREAMING_COMMANDS),
  streamEvent: AI_STREAM_EVENT_NAME,
};
