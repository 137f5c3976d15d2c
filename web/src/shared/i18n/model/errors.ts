// Display-time translation of the backend's English error texts. The backend
// sends its texts unchanged; only what the user sees is translated.
import type { Locale } from "./translate";

export const DEBUG_LOG_HINT_MARKER = "\nDebug log: ";

/** Exact backend texts; the English text is always the backend text itself. */
const ERROR_TEXT_ZH: ReadonlyArray<readonly [string, string]> = [
  ["No Keil .uvprojx project was found in the workspace", "工作区中未找到 Keil .uvprojx 项目"],
  ["The selected Keil project does not contain any Targets", "所选 Keil 项目不包含任何 Target"],
  ["The selected directory does not contain Keil UV4.exe", "所选目录中没有 Keil UV4.exe"],
  ["Keil uVision was not detected; select the installed Keil directory", "未检测到 Keil uVision，请选择 Keil 的安装目录"],
  ["Keil installation search is already running", "Keil 安装搜索已在进行中"],
  ["Keil UV4.exe was not found on local fixed drives", "在本地固定磁盘上未找到 Keil UV4.exe"],
  ["Path is not a file", "路径不是文件"],
  ["Path is not a supported image file", "路径不是受支持的图片文件"],
  ["Image file exceeds the 20 MiB size limit", "图片文件超过 20 MiB 大小限制"],
  ["Image file signature does not match its extension", "图片文件签名与扩展名不符"],
  ["Path is not a supported Office preview file", "路径不是可预览的 Office 文件"],
  ["Office file exceeds the 50 MiB preview limit", "Office 文件超过 50 MiB 预览限制"],
  ["Office file signature does not match its extension", "Office 文件签名与扩展名不符"],
  ["Office preview is only available from the main window", "Office 预览只能在主窗口中使用"],
  ["Encrypted Office files are not supported for preview", "不支持预览加密的 Office 文件"],
  ["Path is not a Markdown file", "路径不是 Markdown 文件"],
  ["Clipboard image type is not supported", "不支持该剪贴板图片类型"],
  ["Clipboard image signature does not match its type", "剪贴板图片签名与类型不符"],
  ["Clipboard image data is invalid", "剪贴板图片数据无效"],
  ["Markdown file does not have a parent directory", "Markdown 文件没有上级目录"],
  ["Unable to generate a unique clipboard image name", "无法生成唯一的剪贴板图片名称"],
  ["Parent directory does not exist", "上级目录不存在"],
  ["Parent path is not a directory", "上级路径不是目录"],
  ["Path has no parent directory", "路径没有上级目录"],
  ["Path has no file name", "路径没有文件名"],
  ["Target path is not a directory", "目标路径不是目录"],
  ["Only files and directories can be moved from the file tree", "文件树中只能移动文件和文件夹"],
  ["Target path already exists", "目标路径已存在"],
  ["Path is not a file or directory", "路径不是文件或目录"],
  ["Name cannot be empty", "名称不能为空"],
  ["Name cannot contain path separators or parent traversal", "名称不能包含路径分隔符或上级目录引用"],
  ["UTF-16 files are not supported in large file mode", "大文件模式不支持 UTF-16 文件"],
  ["UTF-16 files are not supported in this milestone", "当前阶段暂不支持 UTF-16 文件"],
  ["Patch must be associated with a session message", "补丁必须关联到会话消息"],
  ["Patch target is not a file", "补丁目标不是文件"],
  ["Patch target is read-only", "补丁目标是只读的"],
  ["Patch range start is invalid", "补丁范围起点无效"],
  ["Patch range end is invalid", "补丁范围终点无效"],
  ["Patch range is invalid", "补丁范围无效"],
  // The backend's own wording ("content", not "contents").
  ["Patch no longer matches the current file content", "补丁与当前文件内容不再匹配"],
  ["Default AI service configuration is present", "已找到默认 AI 服务配置"],
  ["Default AI service is not configured on this machine", "本机未配置默认 AI 服务"],
  ["Base URL is required", "必须填写 Base URL"],
  ["API key is required", "必须填写 API Key"],
  ["Model is required", "必须填写模型"],
  ["Base URL cannot contain query or fragment", "Base URL 不能包含查询参数或片段"],
  ["Base URL must include http:// or https://", "Base URL 必须包含 http:// 或 https://"],
  ["Base URL must use http or https", "Base URL 必须使用 http 或 https"],
  ["Base URL host is required", "Base URL 必须包含主机"],
  ["Base URL cannot contain embedded credentials", "Base URL 不能包含内嵌的凭据"],
  ["IPv6 host must be enclosed in brackets", "IPv6 主机必须用方括号括起来"],
  ["Port is invalid", "端口无效"],
  ["Host or port is invalid", "主机或端口无效"],
  ["Provider host did not resolve", "无法解析提供方主机"],
  [
    "Provider network request failed. Check your network, proxy, and provider Base URL, then retry.",
    "提供方网络请求失败。请检查网络、代理和提供方 Base URL 后重试。",
  ],
  ["Provider connection timed out. Check your network or proxy, then retry.", "连接提供方超时。请检查网络或代理后重试。"],
  [
    "Provider response stream was interrupted. Check your network or proxy, then retry.",
    "提供方响应流中断。请检查网络或代理后重试。",
  ],
  ["Provider response did not include an HTTP status", "提供方响应中没有 HTTP 状态"],
  ["Provider response did not include assistant text", "提供方响应中没有助手文本"],
  ["Provider /models response did not include model ids", "提供方 /models 响应中没有模型 ID"],
  [
    "Provider returned a tool call but no assistant text. This endpoint expects the client to run the provider tool call and send the tool result back; Brackwen does not support that provider tool-call loop yet. Use a Responses endpoint/model with server-side web search, or choose a model that answers without provider tool calls.",
    "提供方返回了工具调用但没有助手文本。该端点要求客户端执行提供方的工具调用并回传工具结果；Brackwen 暂不支持这种提供方工具调用循环。请使用支持服务端联网搜索的 Responses 端点/模型，或选择无需提供方工具调用即可回答的模型。",
  ],
  [
    "Provider stream completed with only non-text events and no assistant text. The selected endpoint or model may not be compatible with Brackwen's streaming parser.",
    "提供方流已结束，但只有非文本事件，没有助手文本。所选端点或模型可能与 Brackwen 的流式解析不兼容。",
  ],
  ["Search Broker is not configured", "未配置 Search Broker"],
  ["Search Broker did not return a usable response", "Search Broker 没有返回可用的响应"],
  ["Search Broker authentication failed", "Search Broker 认证失败"],
  ["Search Broker search timed out", "Search Broker 搜索超时"],
  ["Search Broker search provider is not configured", "Search Broker 未配置搜索提供方"],
  ["webSearchBroker.fallbackMode is invalid", "webSearchBroker.fallbackMode 无效"],
  ["webSearchBroker.baseUrl cannot contain query or fragment", "Broker 地址不能包含查询参数或片段"],
  ["webSearchBroker.baseUrl must include http:// or https://", "Broker 地址必须包含 http:// 或 https://"],
  ["webSearchBroker.baseUrl must use http or https", "Broker 地址必须使用 http 或 https"],
  ["webSearchBroker.baseUrl host is required", "Broker 地址必须包含主机"],
  ["webSearchBroker.baseUrl cannot contain embedded credentials", "Broker 地址不能包含内嵌的凭据"],
  ["providers.json cannot be empty", "providers.json 不能为空"],
  ["providers.json must contain a JSON object", "providers.json 必须包含一个 JSON 对象"],
  ["providers.json field `mode` is invalid", "providers.json 字段 `mode` 无效"],
  ["providers.json field `reasoningEffort` is invalid", "providers.json 字段 `reasoningEffort` 无效"],
  ["clangd is not installed or not on PATH", "未安装 clangd，或 clangd 不在 PATH 中"],
  ["Keil UV4.exe did not finish within 30 minutes and was stopped", "Keil UV4.exe 未在 30 分钟内完成，已被停止"],
  ["Updates are not configured for this build", "此版本未配置更新"],
  ["Another update is being installed", "另一个更新正在安装"],
  ["Update request timed out", "更新请求超时"],
  ["Update download was cancelled", "更新下载已取消"],
  ["Update request was redirected to an address that is not allowed", "更新请求被重定向到不允许的地址"],
  ["No qmake .pro project was found in the workspace", "工作区中未找到 qmake .pro 项目"],
  ["Workspace path is not a directory", "工作区路径不是目录"],
  ["qmake project path must be workspace-relative", "qmake 项目路径必须是相对于工作区的路径"],
  ["qmake project path is outside the workspace or is not a file", "qmake 项目路径位于工作区之外或不是文件"],
  ["The selected qmake project does not contain app or lib targets", "所选 qmake 项目不包含 app 或 lib 目标"],
  ["Existing CMakeLists.txt was not generated by Brackwen and will not be overwritten", "现有的 CMakeLists.txt 不是由 Brackwen 生成的，不会被覆盖"],
  ["CMakeLists.txt does not exist; convert the qmake project first", "CMakeLists.txt 不存在，请先转换 qmake 项目"],
  ["CMakeLists.txt was not generated by the Qt qmake adapter", "CMakeLists.txt 不是由 Qt qmake 适配器生成的"],
  ["Path must be workspace-relative", "路径必须是相对于工作区的路径"],
  ["Unable to resolve workspace-relative path", "无法解析相对于工作区的路径"],
  ["Path resolves outside the workspace", "路径解析到了工作区之外"],
  ["Qt prefix is not a directory", "Qt 前缀不是目录"],
  ["Build profile must be Debug, Profile, or Release", "构建配置必须是 Debug、Profile 或 Release"],
  ["qmake target name contains unsupported characters", "qmake 目标名称包含不支持的字符"],
  ["Unable to prepare Qt runtime PATH: path contains ':'", "无法准备 Qt 运行时 PATH：路径包含“:”"],
  ["Office document is nested more than 256 levels deep", "Office 文档的嵌套超过 256 层"],
  ["Keil project XML is nested more than 256 levels deep", "Keil 项目 XML 的嵌套超过 256 层"],
  ["qmake project expands to more than 1000000 values", "qmake 项目展开后超过 1000000 个值"],
];

export const ERROR_TEXT: Readonly<Record<string, Readonly<Record<Locale, string>>>> = Object.freeze(
  Object.fromEntries(ERROR_TEXT_ZH.map(([en, zh]) => [en, Object.freeze({ "zh-CN": zh, "en-US": en })])),
);

export type ErrorPrefix = { readonly prefix: string; readonly zhCN: string };

/** Checked in this order; the first prefix that begins the message applies. */
export const ERROR_PREFIXES: readonly ErrorPrefix[] = Object.freeze([
  { prefix: "Unable to replace AI session file:", zhCN: "无法替换 AI 会话文件：{detail}" },
  { prefix: "Files changed after the agent edited them:", zhCN: "以下文件在智能体编辑后又被修改：{detail}" },
  { prefix: "Unable to inspect Markdown file:", zhCN: "无法检查 Markdown 文件：{detail}" },
  { prefix: "Unable to decode clipboard image:", zhCN: "无法解码剪贴板图片：{detail}" },
  { prefix: "Unable to create Markdown assets directory:", zhCN: "无法创建 Markdown 资源目录：{detail}" },
  { prefix: "Unable to save clipboard image:", zhCN: "无法保存剪贴板图片：{detail}" },
  { prefix: "Unable to generate clipboard image name:", zhCN: "无法生成剪贴板图片名称：{detail}" },
  { prefix: "Unable to inspect image file:", zhCN: "无法检查图片文件：{detail}" },
  { prefix: "Unable to read image file:", zhCN: "无法读取图片文件：{detail}" },
  { prefix: "Unable to read Office file:", zhCN: "无法读取 Office 文件：{detail}" },
  { prefix: "Unable to inspect Office file:", zhCN: "无法检查 Office 文件：{detail}" },
  { prefix: "Unable to preview Office file:", zhCN: "无法预览 Office 文件：{detail}" },
  { prefix: "Office preview task failed:", zhCN: "Office 预览任务失败：{detail}" },
  { prefix: "Unable to inspect file:", zhCN: "无法检查文件：{detail}" },
  { prefix: "Unable to inspect saved file:", zhCN: "无法检查已保存的文件：{detail}" },
  { prefix: "Unable to list directory:", zhCN: "无法列出目录：{detail}" },
  { prefix: "Unable to read directory entry:", zhCN: "无法读取目录项：{detail}" },
  { prefix: "Unable to inspect directory entry:", zhCN: "无法检查目录项：{detail}" },
  { prefix: "Unable to create file:", zhCN: "无法创建文件：{detail}" },
  { prefix: "Unable to create directory:", zhCN: "无法创建目录：{detail}" },
  { prefix: "Unable to rename path:", zhCN: "无法重命名路径：{detail}" },
  { prefix: "Unable to move path:", zhCN: "无法移动路径：{detail}" },
  { prefix: "Unable to inspect path:", zhCN: "无法检查路径：{detail}" },
  // Linux has a file manager where the original wording named Explorer.
  { prefix: "Unable to reveal path:", zhCN: "无法在文件管理器中显示路径：{detail}" },
  { prefix: "Unable to delete directory:", zhCN: "无法删除目录：{detail}" },
  { prefix: "Unable to delete file:", zhCN: "无法删除文件：{detail}" },
  { prefix: "Unable to inspect large file:", zhCN: "无法检查大文件：{detail}" },
  { prefix: "Unable to open large file:", zhCN: "无法打开大文件：{detail}" },
  { prefix: "Unable to seek large file:", zhCN: "无法定位大文件：{detail}" },
  { prefix: "Unable to read large file chunk:", zhCN: "无法读取大文件分块：{detail}" },
  { prefix: "Unable to read file:", zhCN: "无法读取文件：{detail}" },
  { prefix: "Unable to save file:", zhCN: "无法保存文件：{detail}" },
  { prefix: "File is not valid UTF-8:", zhCN: "文件不是有效的 UTF-8：{detail}" },
  { prefix: "Unable to inspect patch target:", zhCN: "无法检查补丁目标：{detail}" },
  { prefix: "Unable to apply patch; original contents were restored:", zhCN: "无法应用补丁，已恢复原始内容：{detail}" },
  { prefix: "Unable to inspect patched file:", zhCN: "无法检查已打补丁的文件：{detail}" },
  { prefix: "Connection test passed with HTTP", zhCN: "连接测试通过，HTTP {detail}" },
  { prefix: "Connection test returned HTTP", zhCN: "连接测试返回 HTTP {detail}" },
  { prefix: "Model test passed with HTTP", zhCN: "模型测试通过，HTTP {detail}" },
  { prefix: "Model test returned HTTP", zhCN: "模型测试返回 HTTP {detail}" },
  { prefix: "AI model test worker failed:", zhCN: "AI 模型测试任务失败：{detail}" },
  { prefix: "Search Broker health check passed with HTTP", zhCN: "Search Broker 健康检查通过，HTTP {detail}" },
  { prefix: "Search Broker health check returned HTTP", zhCN: "Search Broker 健康检查返回 HTTP {detail}" },
  { prefix: "Unable to create Search Broker client:", zhCN: "无法创建 Search Broker 客户端：{detail}" },
  { prefix: "Unable to connect to Search Broker:", zhCN: "无法连接 Search Broker：{detail}" },
  { prefix: "Unable to read Search Broker response:", zhCN: "无法读取 Search Broker 响应：{detail}" },
  { prefix: "Search Broker response is not valid JSON:", zhCN: "Search Broker 响应不是有效的 JSON：{detail}" },
  { prefix: "Unable to resolve provider host:", zhCN: "无法解析提供方主机：{detail}" },
  { prefix: "Unable to connect to provider:", zhCN: "无法连接提供方：{detail}" },
  { prefix: "Unable to set read timeout:", zhCN: "无法设置读取超时：{detail}" },
  { prefix: "Unable to set write timeout:", zhCN: "无法设置写入超时：{detail}" },
  { prefix: "Unable to write provider request:", zhCN: "无法发送提供方请求：{detail}" },
  { prefix: "Unable to read provider response:", zhCN: "无法读取提供方响应：{detail}" },
  { prefix: "providers.json is not valid JSON:", zhCN: "providers.json 不是有效的 JSON：{detail}" },
  { prefix: "Provider /models response is not valid JSON:", zhCN: "提供方 /models 响应不是有效的 JSON：{detail}" },
  { prefix: "providers.json field", zhCN: "providers.json 字段错误：{detail}" },
  { prefix: "Unable to resolve Brackwen user directory:", zhCN: "无法确定 Brackwen 用户目录：{detail}" },
  { prefix: "Unable to read legacy models.json:", zhCN: "无法读取旧版 models.json：{detail}" },
  { prefix: "Unable to resolve app config directory:", zhCN: "无法确定应用配置目录：{detail}" },
  { prefix: "Unable to create agents directory:", zhCN: "无法创建 agents 目录：{detail}" },
  { prefix: "Unable to read agent prompt:", zhCN: "无法读取 Agent 提示词：{detail}" },
  { prefix: "Unable to write agent prompt:", zhCN: "无法写入 Agent 提示词：{detail}" },
  { prefix: "Unable to create providers.json directory:", zhCN: "无法创建 providers.json 所在目录：{detail}" },
  { prefix: "Unable to read providers.json:", zhCN: "无法读取 providers.json：{detail}" },
  { prefix: "Unable to write providers.json:", zhCN: "无法写入 providers.json：{detail}" },
  { prefix: "Unable to format providers.json:", zhCN: "无法格式化 providers.json：{detail}" },
  { prefix: "No LSP server configured for", zhCN: "未为 {detail} 配置 LSP 服务" },
  { prefix: "Unable to run clangd diagnostics:", zhCN: "无法运行 clangd 诊断：{detail}" },
  { prefix: "Unable to create provider client:", zhCN: "无法创建提供方客户端：{detail}" },
  {
    prefix: "Provider returned HTTP 429",
    zhCN: "上游模型提供方服务过载，建议使用其他提供方或者等待一段时间再访问服务",
  },
  { prefix: "Provider returned HTTP", zhCN: "提供方返回 HTTP {detail}" },
  { prefix: "Provider response is not valid JSON:", zhCN: "提供方响应不是有效的 JSON：{detail}" },
  { prefix: "Update signature is invalid:", zhCN: "更新签名无效：{detail}" },
  { prefix: "Unable to install update:", zhCN: "无法安装更新：{detail}" },
  { prefix: "Unable to download update:", zhCN: "无法下载更新：{detail}" },
  { prefix: "Unable to reach the update server:", zhCN: "无法连接更新服务器：{detail}" },
  { prefix: "Update server answered", zhCN: "更新服务器返回 {detail}" },
  { prefix: "Update manifest is invalid:", zhCN: "更新清单无效：{detail}" },
  { prefix: "Update manifest has no entry for", zhCN: "更新清单中没有 {detail} 的条目" },
  { prefix: "Update manifest is larger than", zhCN: "更新清单大小超过 {detail}" },
  { prefix: "Update package is larger than", zhCN: "更新包大小超过 {detail}" },
  { prefix: "Update address is not allowed:", zhCN: "不允许的更新地址：{detail}" },
  { prefix: "Update handle", zhCN: "更新句柄不可用：{detail}" },
  { prefix: "Unable to resolve workspace path:", zhCN: "无法解析工作区路径：{detail}" },
  { prefix: "Unable to resolve qmake project:", zhCN: "无法解析 qmake 项目：{detail}" },
  { prefix: "Unable to resolve qmake project", zhCN: "无法解析 qmake 项目 {detail}" },
  { prefix: "Unable to resolve qmake include", zhCN: "无法解析 qmake 包含文件 {detail}" },
  { prefix: "Unable to read qmake file", zhCN: "无法读取 qmake 文件 {detail}" },
  { prefix: "Unable to write generated CMake file:", zhCN: "无法写入生成的 CMake 文件：{detail}" },
  { prefix: "Unable to create CMake output directory:", zhCN: "无法创建 CMake 输出目录：{detail}" },
  { prefix: "Unable to serialize qmake conversion report:", zhCN: "无法序列化 qmake 转换报告：{detail}" },
  { prefix: "Generated file already exists:", zhCN: "生成的文件已存在：{detail}" },
  { prefix: "Unable to resolve workspace-relative path:", zhCN: "无法解析相对于工作区的路径：{detail}" },
  { prefix: "Unable to resolve Qt prefix:", zhCN: "无法解析 Qt 前缀：{detail}" },
  { prefix: "Unknown qmake target:", zhCN: "未知的 qmake 目标：{detail}" },
  { prefix: "Unable to execute `cmake`:", zhCN: "无法执行 `cmake`：{detail}" },
  { prefix: "Built application was not found:", zhCN: "未找到已构建的应用程序：{detail}" },
  { prefix: "Qt bin directory was not found:", zhCN: "未找到 Qt bin 目录：{detail}" },
  { prefix: "Unable to start application:", zhCN: "无法启动应用程序：{detail}" },
  { prefix: "CMake configure worker failed:", zhCN: "CMake 配置任务失败：{detail}" },
  { prefix: "CMake build worker failed:", zhCN: "CMake 构建任务失败：{detail}" },
  { prefix: "CMake clean worker failed:", zhCN: "CMake 清理任务失败：{detail}" },
]);

const PROVIDER_HTTP_429 = "Provider returned HTTP 429";
const PROVIDER_HTTP_429_RPM_EXHAUSTED_ZH =
  "上游模型提供方 RPM（每分钟请求数）限流已耗尽，请等待限流窗口恢复后重试，或临时切换到其他提供方/模型。";

/** Splits at the first line feed followed by "Debug log: "; the hint keeps its text. */
export function splitDebugLogHint(text: string): { message: string; hint: string | null } {
  const at = text.indexOf(DEBUG_LOG_HINT_MARKER);
  if (at < 0) return { message: text, hint: null };
  return { message: text.slice(0, at), hint: text.slice(at + 1) };
}

/** A 429 whose upstream body says the requests-per-minute budget is spent. */
export function providerHttp429RpmLimitExhausted(message: string): boolean {
  if (!message.startsWith(PROVIDER_HTTP_429)) return false;
  const lower = message.toLowerCase();
  return lower.includes("rpm exhausted") || (lower.includes("rpm") && lower.includes("exhausted"));
}

export function localizeKnownProviderError(locale: Locale, message: string): string | null {
  if (locale === "zh-CN" && providerHttp429RpmLimitExhausted(message)) return PROVIDER_HTTP_429_RPM_EXHAUSTED_ZH;
  return null;
}

export function localizeErrorMessage(locale: Locale, message: string): string {
  const known = localizeKnownProviderError(locale, message);
  if (known !== null) return known;
  if (Object.hasOwn(ERROR_TEXT, message)) return ERROR_TEXT[message][locale];
  for (const entry of ERROR_PREFIXES) {
    if (!message.startsWith(entry.prefix)) continue;
    if (locale !== "zh-CN") return message;
    const detail = localizeErrorMessage(locale, message.slice(entry.prefix.length).trim());
    return entry.zhCN.split("{detail}").join(detail);
  }
  return message;
}

export function localizeErrorText(locale: Locale, text: string): string {
  const { message, hint } = splitDebugLogHint(text);
  const translated = localizeErrorMessage(locale, message);
  return hint === null ? translated : `${translated}\n${hint}`;
}
