import { useEffect, useState } from "react";
import type { AgentMessage } from "../../../platform/bridge/records";
import { AgentMessageItem, type AgentMessageItemProps } from "./AgentMessageItem";
import { preloadAgentMarkdownWhenIdle } from "./LazyAgentMarkdown";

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

/** The images of the user request an answer replies to: the nearest user message before it. */
function requestImageCount(messages: readonly AgentMessage[], index: number): number {
  for (let i = index - 1; i >= 0; i -= 1) {
    if (messages[i].role === "user") return messages[i].images?.length ?? 0;
  }
  return 0;
}

export type AgentMessageListProps = Omit<AgentMessageItemProps, "message" | "streamingNowMs" | "statusLabel" | "slots" | "requestImageCount"> & {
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
  useEffect(() => preloadAgentMarkdownWhenIdle(), []);
  return (
    <ol className="agent-message-list" aria-label={ariaLabel}>
      {messages.map((message, index) => (
        <AgentMessageItem
          key={message.id}
          {...item}
          message={message}
          requestImageCount={message.role === "assistant" ? requestImageCount(messages, index) : 0}
          // Finished messages get a fixed time so that the clock never redraws them.
          streamingNowMs={message.status === "streaming" ? Math.max(clock, message.createdAt) : 0}
          statusLabel={statusLabel?.(message)}
          slots={slots?.(message)}
        />
      ))}
    </ol>
  );
}
