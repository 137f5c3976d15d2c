// The time a user message was sent, as the message list shows it: the local
// hour and minute for a message of today, with the local date before it for
// an older one. The full local date and time is the tooltip.
const two = (n: number): string => String(n).padStart(2, "0");

function localDate(date: Date): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

function localClock(date: Date, seconds: boolean): string {
  const clock = `${two(date.getHours())}:${two(date.getMinutes())}`;
  return seconds ? `${clock}:${two(date.getSeconds())}` : clock;
}

export type MessageTime = { label: string; title: string; iso: string };

/** The shown time of a message created at `createdAt` (ms since the epoch), or null when that is no time. */
export function messageTime(createdAt: unknown, nowMs: number = Date.now()): MessageTime | null {
  if (typeof createdAt !== "number" || !Number.isFinite(createdAt) || createdAt <= 0) return null;
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return null;
  const today = localDate(new Date(nowMs)) === localDate(date);
  return {
    label: today ? localClock(date, false) : `${localDate(date)} ${localClock(date, false)}`,
    title: `${localDate(date)} ${localClock(date, true)}`,
    iso: date.toISOString(),
  };
}
