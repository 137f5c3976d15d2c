import { useState, type ReactNode } from "react";
import { BrandIcon, brandIdForModel } from "../../../workbench/ai-settings/BrandIcon";

const SIZE = 18;

/** The picture shown when the user has no avatar or theirs cannot be drawn: a head and shoulders. */
function UserFallbackPicture() {
  return (
    <svg className="agent-avatar-fallback" viewBox="0 0 16 16" width={SIZE} height={SIZE} aria-hidden="true">
      <circle cx="8" cy="8" r="8" fill="currentColor" opacity="0.25" />
      <circle cx="8" cy="6.2" r="2.8" fill="currentColor" />
      <path d="M2.9 13.6c.9-2.4 2.8-3.6 5.1-3.6s4.2 1.2 5.1 3.6A7.4 7.4 0 0 1 8 15.5a7.4 7.4 0 0 1-5.1-1.9Z" fill="currentColor" />
    </svg>
  );
}

/**
 * The picture above a message. Its label is the accessible name only: a
 * missing or broken picture falls back to a drawing, never to the label as
 * text.
 */
export function AgentAvatar(props: {
  role: "user" | "assistant";
  label: string;
  title?: string;
  /** The user's picture (a data URL); absent when none is set. */
  userAvatarUrl?: string;
  model?: string;
  modelIcon?: (model: string | undefined) => ReactNode;
}) {
  const { role, userAvatarUrl } = props;
  // The picture that failed to load; a new picture gets its own chance.
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  let picture: ReactNode;
  if (role === "assistant") {
    picture = props.modelIcon?.(props.model) ?? <BrandIcon brandId={brandIdForModel(props.model ?? "")} size={SIZE} />;
  } else if (userAvatarUrl && failedUrl !== userAvatarUrl) {
    picture = <img src={userAvatarUrl} alt="" width={SIZE} height={SIZE} draggable={false} onError={() => setFailedUrl(userAvatarUrl)} />;
  } else {
    picture = <UserFallbackPicture />;
  }
  return (
    <span className="agent-avatar" role="img" aria-label={props.label} title={props.title}>
      {picture}
    </span>
  );
}
