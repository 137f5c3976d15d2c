// The content the backend extracted from an Office document: its Markdown
// drawn without raw HTML, links as plain text, and only the pictures that
// came with the document. Nothing here is ever fetched.
import { useMemo, type ReactNode } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { useI18n } from "../../../shared/i18n/I18nProvider";
import type { OfficePreviewImage } from "../../../workbench/documents/model/tabs";
import { officeImageSources } from "./stage-model";

export type OfficeDocumentStageProps = {
  format: string;
  markdown: string;
  images: readonly OfficePreviewImage[] | undefined;
  emptyText: string;
};

// Sources are image ids, never addresses: keep them as written.
const keepUrl = (url: string) => url;

export function OfficeDocumentStage({ format, markdown, images, emptyText }: OfficeDocumentStageProps) {
  const { t } = useI18n();
  const sources = useMemo(() => officeImageSources(images), [images]);
  const listed = format === "doc" ? [...sources.values()] : [];
  const components = useMemo<Components>(
    () => ({
      a: ({ children }) => <span className="office-preview-link">{children}</span>,
      img: ({ src, alt }) => {
        const source = typeof src === "string" ? sources.get(src) : undefined;
        if (source) return <img className="office-preview-image" src={source} alt={alt ?? ""} loading="lazy" decoding="async" />;
        return (
          <span className="office-preview-image-placeholder" role="img" aria-label={alt || t("office.preview.imageUnavailable")}>
            {alt || t("office.preview.imageUnavailable")}
          </span>
        );
      },
    }),
    [sources, t],
  );

  if (markdown.trim() === "" && listed.length === 0) {
    return (
      <div className="office-document-stage office-document-empty">
        <p>{emptyText}</p>
      </div>
    );
  }
  let pictures: ReactNode = null;
  if (listed.length > 0) {
    pictures = (
      <section className="office-extracted-images">
        <h3>{t("office.preview.extractedImages")}</h3>
        {listed.map((source, index) => (
          <figure key={index}>
            <img src={source} alt={t("office.preview.extractedImageAlt", { index: index + 1 })} loading="lazy" decoding="async" />
          </figure>
        ))}
      </section>
    );
  }
  return (
    <div className="office-document-stage">
      <article className="office-document">
        <Markdown remarkPlugins={[remarkGfm]} skipHtml urlTransform={keepUrl} components={components}>
          {markdown}
        </Markdown>
        {pictures}
      </article>
    </div>
  );
}
