import { useEffect, useState } from "react";
import type { AgentMessage } from "../../../platform/bridge/records";
import { AgentMessageItem, type AgentMessageItemProps } from "./AgentMessageItem";

// The streaming metrics line moves on while a run streams; the list keeps
// one clock for all its messages and stops it when nothing streams.
const CLOCK_INTERVAL_MS = 500;

function useStreamingClock(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = window.setInterval(() => setNow(Date.now()), CLOCK_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [active]);
  return now;
}

export type AgentMessageListProps = Omit<AgentMessageItemProps, "message" | "streamingNowMs" | "statusLabel" | "slots"> & {
  messages: readonly AgentMessage[];
  ariaLabel: string;
  statusLabel?: (message: AgentMessage) => string | undefined;
  slots?: (message: AgentMessage) => AgentMessageItemProps["slots"];
};

/** The conversation of the active session, one item per message. */
export function AgentMessageList(props: AgentMessageListProps) {
  const { messages, ariaLabel, statusLabel, slots, ...item } = props;
  const streaming = messages.some((message) => message.status === "streaming");
  const clock = useStreamingClock(streaming);
  return (
    <ol className="agent-message-list" aria-label={ariaLabel}>
      {messages.map((message) => (
        <AgentMessageItem
          key={message.id}
          {...item}
          message={message}
          // Finished messages get a fixed time so that the clock never redraws them.
          streamingNowMs={message.status === "streaming" ? Math.max(clock, message.createdAt) : 0}
          statusLabel={statusLabel?.(message)}
          slots={slots?.(message)}
        />
      ))}
    </ol>
  );
}
