import "katex/dist/katex.min.css";
import { memo, useMemo, useState, type MouseEvent, type ReactNode } from "react";
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from "react-markdown";
import rehypeKatex from "rehype-katex";
import remarkGfm from "remark-gfm";
import remarkMath from "remark-math";
import { AgentCodeBlock } from "./AgentCodeBlock";
import {
  extendMarkdownGroups,
  INTERNAL_BLOCK_LANGUAGES,
  NO_FROZEN_GROUPS,
  prepareAgentMarkdown,
  splitMarkdownBlocks,
  type FrozenMarkdownGroups,
} from "./preprocess";

// Model text is untrusted. No raw-HTML plugin runs, so HTML in it is drawn as
// text; the default URL transform drops every scheme but http(s), mailto and
// the chat schemes; images are drawn only from data: sources (any other image
// would be fetched and could carry data out in its address); KaTeX runs
// without trusted commands.
type Plugins = NonNullable<Parameters<typeof Markdown>[0]["remarkPlugins"]>;
const rehypeMathPlugins: Plugins = [[rehypeKatex, { throwOnError: false, trust: false }]];
const noPlugins: Plugins = [];
// Math is written only between dollar signs, and the GitHub extensions
// (tables, strike-through, task lists, footnotes, bare web and mail
// addresses) each need one of the characters or sequences below; text
// without them parses without those syntaxes and their passes, which cost
// time on every character and every element while drawing the same.
const GFM_SYNTAX = /[|~@]|:\/\/|www\.|\[\^|\[[ \txX]\]|^[ \t]*:-|^[ \t]*-+:[ \t]*$/im;
const remarkPluginSets: Record<"gfm" | "math" | "both" | "none", Plugins> = {
  gfm: [remarkGfm],
  math: [remarkMath],
  both: [remarkGfm, remarkMath],
  none: noPlugins,
};

function remarkPluginsFor(text: string): Plugins {
  const gfm = GFM_SYNTAX.test(text);
  const math = text.includes("$");
  return remarkPluginSets[gfm ? (math ? "both" : "gfm") : math ? "math" : "none"];
}

export function isInlineImageSource(src: string): boolean {
  return /^data:image\//i.test(src.trim());
}

export function isWebUrl(href: string): boolean {
  return /^https?:\/\//i.test(href.trim());
}

const urlTransform: UrlTransform = (url, key, node) =>
  key === "src" && node.tagName === "img" && isInlineImageSource(url) ? url : defaultUrlTransform(url);

type HastNode = { type: string; value?: string; tagName?: string; properties?: Record<string, unknown>; children?: HastNode[] };

function hastText(node: HastNode | undefined): string {
  if (!node) return "";
  if (node.type === "text") return node.value ?? "";
  return (node.children ?? []).map(hastText).join("");
}

function codeLanguage(node: HastNode | undefined): string {
  const classes = node?.properties?.className;
  const list = Array.isArray(classes) ? classes : typeof classes === "string" ? classes.split(" ") : [];
  const language = list.map(String).find((name) => name.startsWith("language-"));
  return language ? language.slice("language-".length) : "";
}

export type MarkdownProps = {
  text: string;
  t: (key: string, params?: Record<string, unknown>) => string;
  /** Opens an http(s) address in a web tab of the workbench. */
  onOpenWebUrl?: (url: string) => void;
  /** The text still grows: its last block is drawn as plain text until it is finished. */
  streaming?: boolean;
};

function MarkdownBody(props: MarkdownProps & { text: string }) {
  const { t, onOpenWebUrl } = props;
  const components = useMemo<Components>(() => {
    const onLinkClick = (event: MouseEvent<HTMLAnchorElement>, href: string) => {
      if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
      // The host refuses to navigate the app's frame away, so a plain click never follows the link itself.
      event.preventDefault();
      if (isWebUrl(href)) onOpenWebUrl?.(href.trim());
    };
    const link = (href: string, children: ReactNode, className?: string) => (
      <a href={href || undefined} className={className} rel="noreferrer noopener" onClick={(event) => onLinkClick(event, href)}>
        {children}
      </a>
    );
    return {
      a: ({ href, children }) => link(href ?? "", children),
      img: ({ src, alt }) => {
        const source = typeof src === "string" ? src : "";
        if (isInlineImageSource(source)) return <img src={source} alt={alt ?? ""} className="agent-markdown-image" />;
        // Never fetched: the address is shown as a link the user may open.
        const address = defaultUrlTransform(source);
        return link(address, alt || address || source, "agent-markdown-image-link");
      },
      pre: ({ node, children }) => {
        const code = (node as HastNode | undefined)?.children?.find((child) => child.type === "element" && child.tagName === "code");
        if (!code) return <pre>{children}</pre>;
        const language = codeLanguage(code);
        const text = hastText(code).replace(/\n$/, "");
        if ((INTERNAL_BLOCK_LANGUAGES as readonly string[]).includes(language)) {
          return (
            <details className="agent-internal-block" data-language={language}>
              <summary>{language.toUpperCase()}</summary>
              <pre>
                <code>{text}</code>
              </pre>
            </details>
          );
        }
        return <AgentCodeBlock language={language} code={text} t={t} />;
      },
    };
  }, [t, onOpenWebUrl]);
  const { groups, tail } = useMarkdownGroups(props.text, props.streaming === true);
  return (
    <>
      {groups.map((group, index) => (
        <MarkdownBlock key={index} text={group} components={components} />
      ))}
      {tail !== null && <p className="agent-markdown-tail">{tail}</p>}
    </>
  );
}

// Text is parsed in groups of blocks of about this many characters: one parse
// per group keeps the parser's own cost per call small, and the parser's cost
// per character grows with the length of what it parses.
const MARKDOWN_GROUP_CHARS = 400;

type MarkdownGroups = { text: string; streaming: boolean; frozen: FrozenMarkdownGroups; groups: string[]; tail: string | null };

function markdownGroups(previous: FrozenMarkdownGroups, text: string, streaming: boolean): MarkdownGroups {
  const blocks = splitMarkdownBlocks(text);
  const tail = streaming && blocks.length > 0 ? blocks[blocks.length - 1] : null;
  const result = extendMarkdownGroups(previous, tail === null ? blocks : blocks.slice(0, -1), MARKDOWN_GROUP_CHARS, !streaming);
  return { text, streaming, frozen: result.frozen, groups: result.groups, tail };
}

/**
 * The text's groups of blocks to parse and, while it streams, its last block,
 * which may still change and is drawn as plain text. Groups parsed while the
 * text grew are kept as they were cut, so that every render parses only the
 * blocks finished since the one before.
 */
function useMarkdownGroups(text: string, streaming: boolean): MarkdownGroups {
  const [state, setState] = useState(() => markdownGroups(NO_FROZEN_GROUPS, text, streaming));
  if (state.text === text && state.streaming === streaming) return state;
  const next = markdownGroups(state.frozen, text, streaming);
  setState(next);
  return next;
}

// One group of blocks, parsed again only when its own text changes.
const MarkdownBlock = memo(function MarkdownBlock(props: { text: string; components: Components }) {
  return (
    <Markdown
      remarkPlugins={remarkPluginsFor(props.text)}
      rehypePlugins={props.text.includes("$") ? rehypeMathPlugins : noPlugins}
      urlTransform={urlTransform}
      components={props.components}
    >
      {props.text}
    </Markdown>
  );
});

/** Thinking text, folded under "Thinking details". */
export function AgentThinkingDetails(props: MarkdownProps) {
  return (
    <details className="agent-thinking-details">
      <summary>{props.t("ai.thinkingDetails")}</summary>
      <MarkdownBody {...props} />
    </details>
  );
}

/** Model text drawn as Markdown, with thinking segments folded. */
export const AgentMarkdown = memo(function AgentMarkdown(props: MarkdownProps) {
  const segments = useMemo(() => prepareAgentMarkdown(props.text), [props.text]);
  return (
    <div className="agent-markdown">
      {segments.map((segment, index) => {
        // Only the last segment still grows.
        const streaming = props.streaming === true && index === segments.length - 1;
        return segment.kind === "thinking" ? (
          <AgentThinkingDetails key={index} {...props} text={segment.text} streaming={streaming} />
        ) : (
          <MarkdownBody key={index} {...props} text={segment.text} streaming={streaming} />
        );
      })}
    </div>
  );
});
