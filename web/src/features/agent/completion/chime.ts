// The completion chime: two short sine tones through the page's audio
// context, with the host's system beep when the page cannot play them.
import { playNativeCompletionSound } from "../../../platform/bridge/shell";

type AudioContextType = typeof AudioContext;

let audioContext: AudioContext | null | undefined;

/** The page's one audio context, made on first use; null when the page has none. */
export function getCompletionAudioContext(): AudioContext | null {
  if (audioContext !== undefined) return audioContext;
  const scope = globalThis as { AudioContext?: AudioContextType; webkitAudioContext?: AudioContextType };
  const Type = scope.AudioContext ?? scope.webkitAudioContext;
  try {
    audioContext = Type ? new Type() : null;
  } catch {
    audioContext = null;
  }
  return audioContext;
}

/**
 * Resumes a context the page already has, on a user gesture, so a later chime
 * may play. It never makes one: making a context opens the audio output,
 * which holds the page's thread for up to seconds (Chromium without a sound
 * device: about one second), and the gesture that calls this must be
 * answered at once. The first chime makes the context; a page that has had a
 * gesture may start it then.
 */
export function primeCompletionSound(): void {
  if (audioContext && audioContext.state === "suspended") audioContext.resume().catch(() => undefined);
}

function playTune(context: AudioContext): void {
  const t0 = context.currentTime + 0.01;
  const gain = context.createGain();
  gain.gain.setValueAtTime(0.0001, t0);
  gain.gain.exponentialRampToValueAtTime(0.16, t0 + 0.025);
  gain.gain.exponentialRampToValueAtTime(0.0001, t0 + 0.48);
  gain.connect(context.destination);
  for (const [frequency, start] of [
    [784, t0],
    [988, t0 + 0.16],
  ]) {
    const oscillator = context.createOscillator();
    oscillator.type = "sine";
    oscillator.frequency.setValueAtTime(frequency, start);
    oscillator.connect(gain);
    oscillator.start(start);
    oscillator.stop(start + 0.22);
  }
  setTimeout(() => gain.disconnect(), 700);
}

/** True when the page plays (or will play once resumed) the chime. */
export function playWebCompletionSound(): boolean {
  const context = getCompletionAudioContext();
  if (!context) return false;
  if (context.state === "suspended") {
    context
      .resume()
      .then(() => playTune(context))
      .catch(() => void playNativeCompletionSound());
    return true;
  }
  try {
    playTune(context);
    return true;
  } catch {
    return false;
  }
}

export function playCompletionSound(): void {
  if (!playWebCompletionSound()) void playNativeCompletionSound();
}
