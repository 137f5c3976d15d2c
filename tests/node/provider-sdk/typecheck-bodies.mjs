// Type-checks the golden request bodies against the official SDKs' request
// types: each body becomes `export const body: <type> = <json>;` and
// `tsc --noEmit --strict` must accept them all.
//
//   node typecheck-bodies.mjs <bodies dir> <tsc>
//
// A few members are dialect extensions that compatible servers read but the
// official types do not declare; they are removed first, each for the reason
// given beside it. Anything else tsc reports is a fault of the body builders.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const [bodiesArg, tscArg] = process.argv.slice(2);
const bodiesDir = bodiesArg && resolve(bodiesArg);
const tsc = tscArg && resolve(tscArg);
if (!bodiesDir || !tsc) {
  console.error('usage: node typecheck-bodies.mjs <bodies dir> <tsc>');
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));

const dialects = {
  chat: {
    type: 'ChatCompletionCreateParamsStreaming',
    from: 'openai/resources/chat/completions',
    adjust: (body) => {
      for (const message of body.messages ?? []) {
        // Reasoning servers (DeepSeek-style) expect the reasoning of a
        // replayed tool call back beside it.
        delete message.reasoning_content;
      }
    },
  },
  responses: {
    type: 'ResponseCreateParamsStreaming',
    from: 'openai/resources/responses/responses',
    adjust: (body) => {
      for (const item of Array.isArray(body.input) ? body.input : []) {
        for (const part of Array.isArray(item.content) ? item.content : []) {
          // An input image without `detail` is read as "auto"; the SDK's
          // type requires the member.
          if (part.type === 'input_image' && !('detail' in part)) part.detail = 'auto';
        }
      }
      for (const tool of body.tools ?? []) {
        // `strict` may be left out on the wire (the service then decides);
        // the SDK's type spells the absence as null.
        if (tool.type === 'function' && !('strict' in tool)) tool.strict = null;
      }
    },
  },
  messages: {
    type: 'MessageCreateParamsStreaming',
    from: '@anthropic-ai/sdk/resources/messages',
    adjust: (body) => {
      // GLM models served in this dialect take their effort here.
      delete body.reasoning_effort;
      // GLM models switch thinking on without a token budget.
      if (body.thinking?.type === 'enabled' && !('budget_tokens' in body.thinking)) {
        body.thinking.budget_tokens = 1024;
      }
    },
  },
};

const work = mkdtempSync(join(tmpdir(), 'brackwen-body-types-'));
try {
  symlinkSync(resolve(here, 'node_modules'), join(work, 'node_modules'), 'dir');
  const files = [];
  for (const name of readdirSync(bodiesDir).sort()) {
    const match = /\.(chat|responses|messages)\.json$/.exec(name);
    if (!match) continue;
    const dialect = dialects[match[1]];
    const body = JSON.parse(readFileSync(join(bodiesDir, name), 'utf8'));
    dialect.adjust(body);
    const file = name.replace(/\.json$/, '.ts');
    writeFileSync(
      join(work, file),
      `import type { ${dialect.type} } from '${dialect.from}';\n` +
        `export const body: ${dialect.type} = ${JSON.stringify(body, null, 2)};\n`,
    );
    files.push(file);
  }
  if (files.length === 0) throw new Error(`no bodies in ${bodiesDir}`);
  writeFileSync(
    join(work, 'tsconfig.json'),
    JSON.stringify({
      compilerOptions: {
        strict: true,
        noEmit: true,
        target: 'es2022',
        module: 'esnext',
        moduleResolution: 'bundler',
        skipLibCheck: true,
        types: [],
      },
      files,
    }),
  );
  try {
    execFileSync(tsc, ['-p', join(work, 'tsconfig.json')], { cwd: work, stdio: 'pipe' });
  } catch (error) {
    console.log(String(error.stdout ?? ""), String(error.stderr ?? ""), error.message);
    console.log(`tsc refused the bodies (${files.length} files)`);
    process.exit(1);
  }
  console.log(`${files.length} bodies type-check`);
} finally {
  rmSync(work, { recursive: true, force: true });
}
