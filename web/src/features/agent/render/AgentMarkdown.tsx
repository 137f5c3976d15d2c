import "katex/dist/katex.min.css";
import { memo, useEffect, useMemo, useState, type MouseEvent, type ReactNode } from "react";
import type { Root } from "hast";
import { toJsxRuntime, type Components } from "hast-util-to-jsx-runtime";
import { Fragment, jsx, jsxs } from "react/jsx-runtime";
import { defaultUrlTransform } from "react-markdown";
import { AgentCodeBlock } from "./AgentCodeBlock";
import {
  extendMarkdownGroups,
  INTERNAL_BLOCK_LANGUAGES,
  NO_FROZEN_GROUPS,
  prepareAgentMarkdown,
  splitMarkdownBlocks,
  type FrozenMarkdownGroups,
} from "./preprocess";
import { isInlineImageSource, isWebUrl, MARKDOWN_PLAIN_CLASS } from "./markdownTree";
import { PlainText } from "./PlainText";
import { markdownParsePending, markdownTreeFor, markdownWorkerAvailable, whenMarkdownParsed } from "./markdownParser";

export { isInlineImageSource, isWebUrl } from "./markdownTree";
export { prepareMarkdownWorker } from "./markdownParser";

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

/** How the parsed tree's links, images and code blocks are drawn. */
export function markdownComponents(t: MarkdownProps["t"], onOpenWebUrl: MarkdownProps["onOpenWebUrl"]): Components {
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
    // Text past the parser's bounds, or in place of a tree it could not
    // build in time, may run to megabytes: it is drawn in pieces.
    p: ({ className, children }) =>
      className === MARKDOWN_PLAIN_CLASS && typeof children === "string" ? (
        <PlainText className={className} text={children} />
      ) : (
        <p className={className}>{children}</p>
      ),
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
}

function MarkdownBody(props: MarkdownProps & { text: string }) {
  const { t, onOpenWebUrl } = props;
  const streaming = props.streaming === true;
  const components = useMemo(() => markdownComponents(t, onOpenWebUrl), [t, onOpenWebUrl]);
  const { groups, tail } = useMarkdownGroups(props.text, streaming);
  return (
    <>
      {groupRuns(groups).map((run, index) => (
        <MarkdownGroupRun key={index} groups={run} first={index * GROUP_RUN_LENGTH} components={components} mayDefer={streaming} />
      ))}
      {tail !== null && <PlainText className="agent-markdown-tail" text={tail} />}
    </>
  );
}

// Text is parsed in groups of blocks of about this many characters: one parse
// per group keeps the parser's own cost per call small, and the parser's cost
// per character grows with the length of what it parses. While the text
// streams and a worker parses, every render's finished blocks are one group
// instead: the worker pays the cost per call, and no group is parsed twice.
const MARKDOWN_GROUP_CHARS = 400;

type MarkdownGroups = { text: string; streaming: boolean; frozen: FrozenMarkdownGroups; groups: string[]; tail: string | null };

function markdownGroups(previous: FrozenMarkdownGroups, text: string, streaming: boolean): MarkdownGroups {
  const blocks = splitMarkdownBlocks(text);
  const tail = streaming && blocks.length > 0 ? blocks[blocks.length - 1] : null;
  const size = streaming && markdownWorkerAvailable() ? 1 : MARKDOWN_GROUP_CHARS;
  const result = extendMarkdownGroups(previous, tail === null ? blocks : blocks.slice(0, -1), size, !streaming);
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

// A long answer has hundreds of groups; they are drawn in runs of this many,
// so that a render of a growing answer compares only its last run's groups.
const GROUP_RUN_LENGTH = 32;

function groupRuns(groups: readonly string[]): string[][] {
  const runs: string[][] = [];
  for (let i = 0; i < groups.length; i += GROUP_RUN_LENGTH) runs.push(groups.slice(i, i + GROUP_RUN_LENGTH));
  return runs;
}

type GroupRunProps = { groups: readonly string[]; first: number; components: Components; mayDefer: boolean };

const MarkdownGroupRun = memo(
  function MarkdownGroupRun(props: GroupRunProps) {
    return props.groups.map((group, index) => (
      // The whole text's tree has a line break between blocks; so do its groups.
      <Fragment key={index}>
        {props.first + index > 0 && "\n"}
        <MarkdownBlock text={group} components={props.components} mayDefer={props.mayDefer} />
      </Fragment>
    ));
  },
  (before, after) =>
    before.first === after.first &&
    before.components === after.components &&
    before.mayDefer === after.mayDefer &&
    before.groups.length === after.groups.length &&
    before.groups.every((group, index) => group === after.groups[index]),
);

/** The group's tree once parsed; a group the worker still parses draws again when its tree arrives. */
function useMarkdownTree(text: string, mayDefer: boolean): Root | null {
  const [, setArrivals] = useState(0);
  const tree = markdownTreeFor(text, mayDefer);
  useEffect(() => {
    if (tree) return;
    const redraw = () => setArrivals((count) => count + 1);
    const stop = whenMarkdownParsed(text, redraw);
    // The tree may have arrived between this render and this effect.
    if (!markdownParsePending(text)) redraw();
    return stop;
  }, [text, tree]);
  return tree;
}

// One group of blocks, parsed again only when its own text changes. The tree
// is drawn as react-markdown draws it: components get their hast node, keys
// come from positions, and invalid inline styles are ignored. A group the
// worker still parses is drawn as plain text, as the streaming tail is.
const MarkdownBlock = memo(function MarkdownBlock(props: { text: string; components: Components; mayDefer: boolean }) {
  const tree = useMarkdownTree(props.text, props.mayDefer);
  const { components } = props;
  const drawn = useMemo(
    () => tree && toJsxRuntime(tree, { Fragment, jsx, jsxs, components, ignoreInvalidStyle: true, passKeys: true, passNode: true }),
    [tree, components],
  );
  return drawn ?? <PlainText className="agent-markdown-tail" text={props.text} pending />;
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
