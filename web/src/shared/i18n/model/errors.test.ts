import { describe, expect, it } from "vitest";
import {
  ERROR_PREFIXES,
  ERROR_TEXT,
  localizeErrorMessage,
  localizeErrorText,
  providerHttp429RpmLimitExhausted,
  splitDebugLogHint,
} from "./errors";

const RPM_ZH = "上游模型提供方 RPM（每分钟请求数）限流已耗尽，请等待限流窗口恢复后重试，或临时切换到其他提供方/模型。";
const OVERLOAD_ZH = "上游模型提供方服务过载，建议使用其他提供方或者等待一段时间再访问服务";

describe("error tables", () => {
  it("hold 102 exact texts whose English is the backend text", () => {
    const entries = Object.entries(ERROR_TEXT);
    expect(entries).toHaveLength(102);
    for (const [backend, texts] of entries) {
      expect(texts["en-US"]).toBe(backend);
      expect(texts["zh-CN"]).not.toBe("");
    }
  });

  it("hold 102 prefixes, each template with one {detail} except the overload text", () => {
    expect(ERROR_PREFIXES).toHaveLength(102);
    for (const { prefix, zhCN } of ERROR_PREFIXES) {
      const expected = prefix === "Provider returned HTTP 429" ? 0 : 1;
      expect(zhCN.split("{detail}").length - 1, prefix).toBe(expected);
    }
  });

  it("keep the longer prefix before the shorter one it starts with", () => {
    ERROR_PREFIXES.forEach((entry, index) => {
      const shadowing = ERROR_PREFIXES.slice(0, index).find((earlier) => entry.prefix.startsWith(earlier.prefix));
      expect(shadowing, entry.prefix).toBeUndefined();
    });
  });
});

describe("localizeErrorText", () => {
  it.each([
    // Exact text.
    ["zh-CN", "providers.json cannot be empty", "providers.json 不能为空"],
    ["zh-CN", "Default AI service configuration is present", "已找到默认 AI 服务配置"],
    ["zh-CN", "clangd is not installed or not on PATH", "未安装 clangd，或 clangd 不在 PATH 中"],
    ["zh-CN", "Keil UV4.exe did not finish within 30 minutes and was stopped", "Keil UV4.exe 未在 30 分钟内完成，已被停止"],
    // Prefix plus an exact text: both halves translated.
    ["zh-CN", "Unable to read providers.json: providers.json cannot be empty", "无法读取 providers.json：providers.json 不能为空"],
    // Nested prefixes translate at every level; unknown detail stays as sent.
    ["zh-CN", "Unable to read file: Unable to inspect path: No such file or directory (os error 2)", "无法读取文件：无法检查路径：No such file or directory (os error 2)"],
    // A failed session save names the session file.
    ["zh-CN", "Unable to replace AI session file: Is a directory (os error 21)", "无法替换 AI 会话文件：Is a directory (os error 21)"],
    ["zh-CN", "Files changed after the agent edited them: a.txt, src/b.txt", "以下文件在智能体编辑后又被修改：a.txt, src/b.txt"],
    ["en-US", "Files changed after the agent edited them: a.txt", "Files changed after the agent edited them: a.txt"],
    // An exact text wins over a prefix it begins with.
    ["zh-CN", "providers.json field `mode` is invalid", "providers.json 字段 `mode` 无效"],
    ["zh-CN", "providers.json field `models` must be an array", "providers.json 字段错误：`models` must be an array"],
    // 429: overload text, unless the upstream body says the RPM budget is spent.
    ["zh-CN", "Provider returned HTTP 429: Too Many Requests", OVERLOAD_ZH],
    ["zh-CN", "Provider returned HTTP 429: {\"error\":\"RPM exhausted\"}", RPM_ZH],
    ["zh-CN", "Provider returned HTTP 429: rpm limit exhausted for key", RPM_ZH],
    ["zh-CN", "Provider returned HTTP 429: rpm limit reached", OVERLOAD_ZH],
    ["en-US", "Provider returned HTTP 429: RPM exhausted", "Provider returned HTTP 429: RPM exhausted"],
    ["en-US", "Provider returned HTTP 429: Too Many Requests", "Provider returned HTTP 429: Too Many Requests"],
    // Other statuses keep their number.
    ["zh-CN", "Provider returned HTTP 500", "提供方返回 HTTP 500"],
    ["zh-CN", "Provider returned HTTP 502: Bad Gateway", "提供方返回 HTTP 502: Bad Gateway"],
    ["zh-CN", "Connection test passed with HTTP 200", "连接测试通过，HTTP 200"],
    ["zh-CN", "No LSP server configured for rust", "未为 rust 配置 LSP 服务"],
    ["zh-CN", "Unable to reveal path: no file manager", "无法在文件管理器中显示路径：no file manager"],
    // Qt project texts: a path-bearing prefix keeps its path, a nested cause translates.
    ["zh-CN", "Generated file already exists: CMakeLists.txt", "生成的文件已存在：CMakeLists.txt"],
    ["zh-CN", "Unable to resolve qmake project: No such file or directory", "无法解析 qmake 项目：No such file or directory"],
    ["zh-CN", "Unable to resolve qmake project /w/a.pro: No such file or directory", "无法解析 qmake 项目 /w/a.pro: No such file or directory"],
    ["zh-CN", "CMake build worker failed: Unable to execute `cmake`: No such file or directory", "CMake 构建任务失败：无法执行 `cmake`：No such file or directory"],
    ["zh-CN", "Unable to prepare Qt runtime PATH: path contains ':'", "无法准备 Qt 运行时 PATH：路径包含“:”"],
    ["en-US", "Generated file already exists: CMakeLists.txt", "Generated file already exists: CMakeLists.txt"],
    // Unknown texts, and every text in English, are shown as sent.
    ["zh-CN", "Something else went wrong", "Something else went wrong"],
    ["en-US", "Unable to read providers.json: providers.json cannot be empty", "Unable to read providers.json: providers.json cannot be empty"],
    ["en-US", "Path is not a file", "Path is not a file"],
    ["zh-CN", "", ""],
  ] as const)("%s %j", (locale, text, expected) => {
    expect(localizeErrorText(locale, text)).toBe(expected);
  });

  it("keeps the debug-log hint untranslated on its own line; only the first hint splits", () => {
    const text = "Path is not a file\nDebug log: /root/.brackwen/logs/debug.log\nDebug log: again";
    expect(splitDebugLogHint(text)).toEqual({
      message: "Path is not a file",
      hint: "Debug log: /root/.brackwen/logs/debug.log\nDebug log: again",
    });
    expect(localizeErrorText("zh-CN", text)).toBe("路径不是文件\nDebug log: /root/.brackwen/logs/debug.log\nDebug log: again");
    expect(localizeErrorText("en-US", text)).toBe(text);
    expect(splitDebugLogHint("Debug log: at start")).toEqual({ message: "Debug log: at start", hint: null });
  });

  it("tells the RPM case only for a 429", () => {
    expect(providerHttp429RpmLimitExhausted("Provider returned HTTP 500: RPM exhausted")).toBe(false);
    expect(localizeErrorMessage("zh-CN", "Provider returned HTTP 500: RPM exhausted")).toBe("提供方返回 HTTP 500: RPM exhausted");
  });
});

describe("nesting refusals", () => {
  it.each([
    [
      "Unable to preview Office file: Office document is nested more than 256 levels deep",
      "无法预览 Office 文件：Office 文档的嵌套超过 256 层",
    ],
    ["Keil project XML is nested more than 256 levels deep", "Keil 项目 XML 的嵌套超过 256 层"],
    ["qmake project expands to more than 1000000 values", "qmake 项目展开后超过 1000000 个值"],
  ])("%s", (backend, zh) => {
    expect(localizeErrorMessage("zh-CN", backend)).toBe(zh);
    expect(localizeErrorMessage("en-US", backend)).toBe(backend);
  });
});
