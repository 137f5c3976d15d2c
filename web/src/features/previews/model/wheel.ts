// Turning pages or slides with the mouse wheel: a gesture that is mostly
// vertical and large enough turns one page, at most once per delay, so that
// the many events of one flick of a wheel or touchpad turn a single page.

export const WHEEL_PAGE_TURN_DELAY_MS = 220;
export const WHEEL_PAGE_TURN_MIN_DELTA = 18;

/** Whether to consume the event, and the page step (-1, 0 or 1) to take. */
export type WheelPageTurn = { consume: boolean; step: -1 | 0 | 1 };

export type WheelPageTurner = (deltaX: number, deltaY: number) => WheelPageTurn;

/** A turner with its own memory of the last turn; `now` gives milliseconds. */
export function createWheelPageTurner(now: () => number = () => performance.now()): WheelPageTurner {
  let last = Number.NEGATIVE_INFINITY;
  return (deltaX, deltaY) => {
    if (Math.abs(deltaY) < WHEEL_PAGE_TURN_MIN_DELTA || Math.abs(deltaY) < Math.abs(deltaX)) return { consume: false, step: 0 };
    const time = now();
    if (time - last < WHEEL_PAGE_TURN_DELAY_MS) return { consume: true, step: 0 };
    last = time;
    return { consume: true, step: deltaY > 0 ? 1 : -1 };
  };
}
