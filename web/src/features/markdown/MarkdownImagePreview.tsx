// The dialog a double-clicked image opens: the picture at full size, labelled
// by its alt text, else its title, else its source.
import { ModalDialog } from "../../shared/ModalDialog";

export type MarkdownImagePreviewTarget = { src: string; alt: string; title: string; shown: string };

export function markdownImagePreviewLabel(target: { src: string; alt: string; title: string }): string {
  return target.alt || target.title || target.src;
}

export function MarkdownImagePreview({ target, onClose }: { target: MarkdownImagePreviewTarget; onClose: () => void }) {
  const label = markdownImagePreviewLabel(target);
  return (
    <ModalDialog title={label} onClose={onClose} className="markdown-image-preview" closeOnBackdrop>
      <div className="markdown-image-preview-body">{target.shown ? <img src={target.shown} alt={label} draggable={false} /> : <p>{target.src}</p>}</div>
    </ModalDialog>
  );
}
