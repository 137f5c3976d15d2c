// Runs the official provider clients against the mock-provider program and
// checks that what they assemble (text, reasoning, tool calls, usage) equals
// the neutral script the mock rendered. The clients are strict about ids,
// indexes, finish reasons and the opening event, which is what this relies on.
//
//   node check.mjs <path to mock-provider>
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import OpenAI from 'openai';
import Anthropic from '@anthropic-ai/sdk';

const mockBin = process.argv[2];
if (!mockBin) {
  console.error('usage: node check.mjs <mock-provider>');
  process.exit(2);
}

const child = spawn(mockBin, ['--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
const port = await new Promise((resolve, reject) => {
  const rl = createInterface({ input: child.stdout });
  rl.once('line', (line) => resolve(Number(line.trim())));
  child.once('exit', (code) => reject(new Error(`mock-provider exited with ${code}`)));
});
const origin = `http://127.0.0.1:${port}`;
const baseURL = `${origin}/v1`;

async function script(action) {
  const res = await fetch(`${origin}/__mock/script`, { method: 'POST', body: JSON.stringify(action) });
  assert.equal(res.status, 200, await res.text());
}

// The same neutral scripts the C++ transcript and end-to-end tests use.
const scripts = JSON.parse(
  readFileSync(new URL('../../agent/provider/fixtures/transcripts/scripts.json', import.meta.url), 'utf8'),
);
const twoTools = scripts['two-tools'];
const hostile = scripts.hostile;

const expected = (turn) => ({
  text: turn.text.join(''),
  reasoning: turn.reasoning.join(''),
  toolCalls: turn.toolCalls.map((c) => ({ id: c.id, name: c.name, args: JSON.parse(c.arguments) })),
  input: turn.usage.input,
  output: turn.usage.output,
  cacheRead: turn.usage.cacheRead,
});

const openai = new OpenAI({ apiKey: 'sk-mock', baseURL, maxRetries: 0 });
const anthropic = new Anthropic({ apiKey: 'sk-mock', baseURL: origin, maxRetries: 0 });

function chatResult(completion, reasoning) {
  const choice = completion.choices[0];
  return {
    text: choice.message.content ?? '',
    reasoning,
    toolCalls: (choice.message.tool_calls ?? []).map((c) => ({
      id: c.id,
      name: c.function.name,
      args: JSON.parse(c.function.arguments),
    })),
    input: completion.usage.prompt_tokens,
    output: completion.usage.completion_tokens,
    cacheRead: completion.usage.prompt_tokens_details.cached_tokens,
    finish: choice.finish_reason,
  };
}

function responsesResult(response) {
  let text = '';
  let reasoning = '';
  const toolCalls = [];
  for (const item of response.output) {
    if (item.type === 'message') for (const c of item.content) text += c.text;
    if (item.type === 'reasoning') for (const s of item.summary) reasoning += s.text;
    if (item.type === 'function_call') toolCalls.push({ id: item.call_id, name: item.name, args: JSON.parse(item.arguments) });
  }
  return {
    text,
    reasoning,
    toolCalls,
    input: response.usage.input_tokens,
    output: response.usage.output_tokens,
    cacheRead: response.usage.input_tokens_details.cached_tokens,
    finish: response.status,
  };
}

function messagesResult(message) {
  let text = '';
  let reasoning = '';
  const toolCalls = [];
  for (const block of message.content) {
    if (block.type === 'text') text += block.text;
    if (block.type === 'thinking') reasoning += block.thinking;
    if (block.type === 'tool_use') toolCalls.push({ id: block.id, name: block.name, args: block.input });
  }
  return {
    text,
    reasoning,
    toolCalls,
    input: message.usage.input_tokens,
    output: message.usage.output_tokens,
    cacheRead: message.usage.cache_read_input_tokens,
    finish: message.stop_reason,
  };
}

const messages = [{ role: 'user', content: 'hi' }];

const runs = {
  'chat streamed': async (turn) => {
    await script({ route: 'chat', turn });
    const stream = openai.chat.completions.stream({ model: turn.model, messages, stream_options: { include_usage: true } });
    let reasoning = '';
    let deltas = '';
    stream.on('chunk', (chunk) => {
      reasoning += chunk.choices[0]?.delta?.reasoning_content ?? '';
    });
    stream.on('content', (delta) => {
      deltas += delta;
    });
    const result = chatResult(await stream.finalChatCompletion(), reasoning);
    assert.equal(deltas, result.text);
    assert.equal(result.finish, 'tool_calls');
    return result;
  },
  'chat whole': async (turn) => {
    await script({ route: 'chat', turn });
    const completion = await openai.chat.completions.create({ model: turn.model, messages, stream: false });
    const result = chatResult(completion, completion.choices[0].message.reasoning_content ?? '');
    assert.equal(result.finish, 'tool_calls');
    return result;
  },
  'responses streamed': async (turn) => {
    await script({ route: 'responses', turn });
    const stream = openai.responses.stream({ model: turn.model, input: 'hi' });
    let deltas = '';
    let reasoning = '';
    stream.on('response.output_text.delta', (e) => {
      deltas += e.delta;
    });
    stream.on('response.reasoning_summary_text.delta', (e) => {
      reasoning += e.delta;
    });
    const result = responsesResult(await stream.finalResponse());
    assert.equal(deltas, result.text);
    assert.equal(reasoning, result.reasoning);
    assert.equal(result.finish, 'completed');
    return result;
  },
  'responses whole': async (turn) => {
    await script({ route: 'responses', turn });
    return responsesResult(await openai.responses.create({ model: turn.model, input: 'hi', stream: false }));
  },
  'messages streamed': async (turn) => {
    await script({ route: 'messages', turn });
    const stream = anthropic.messages.stream({ model: turn.model, max_tokens: 1024, messages });
    let deltas = '';
    stream.on('text', (delta) => {
      deltas += delta;
    });
    const result = messagesResult(await stream.finalMessage());
    assert.equal(deltas, result.text);
    assert.equal(result.finish, 'tool_use');
    return result;
  },
  'messages whole': async (turn) => {
    await script({ route: 'messages', turn });
    const result = messagesResult(await anthropic.messages.create({ model: turn.model, max_tokens: 1024, messages }));
    assert.equal(result.finish, 'tool_use');
    return result;
  },
};

let failed = 0;
try {
  for (const [name, run] of Object.entries(runs)) {
    for (const [variant, turn] of [['two tool calls', twoTools], ['hostile cuts', hostile]]) {
      if (name.endsWith('whole') && variant === 'hostile cuts') continue;
      try {
        const got = await run(turn);
        delete got.finish;
        assert.deepEqual(got, expected(turn));
        console.log(`ok   ${name} (${variant})`);
      } catch (error) {
        failed += 1;
        console.log(`FAIL ${name} (${variant}): ${error.stack ?? error}`);
      }
    }
  }
} finally {
  child.kill('SIGTERM');
}
console.log(failed === 0 ? 'all dialects passed' : `${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
