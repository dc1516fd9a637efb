// The error mapper: every error shown to the user passes through `toUserMessage`, which turns native
// and panel error texts into fixed copy of the current language. Raw texts reach the screen only
// when nothing matches and the caller gave no fallback.
import { LANGUAGES, requestLanguage, type Language } from "../i18n/languages";
import { TABLES } from "../i18n/tables";
import type { Messages } from "../i18n/messages/en-US";

export type ErrorKey = keyof Messages["errors"];

interface Pattern {
  regex: RegExp;
  key: ErrorKey;
}

// Tried in order; the first match wins.
const PATTERNS: Pattern[] = [
  { regex: /恢复.*失败|还原.*失败|清理超时|restor.*fail/i, key: "restoreFailed" },
  { regex: /TUN.*(超时|未就绪|冲突|初始化)|TUN.*initial/i, key: "tunFailed" },
  { regex: /address already in use|端口.*占用|接口冲突/i, key: "portConflict" },
  { regex: /DNS.*(失败|未成功|操作)|无法.*DNS/i, key: "dnsFailed" },
  { regex: /当前系统代理使用身份验证/i, key: "proxyAuthentication" },
  { regex: /系统代理.*(失败|未成功|响应无效)/i, key: "proxyFailed" },
  { regex: /没有默认网络|无法识别.*网络服务|无法读取当前网络/i, key: "noNetwork" },
  {
    regex: /Invalid (DNS|MTU|TUN|log level|settings)|MTU must|Delay timeout|DNS.*(Invalid|invalid|最多|无效|Too many)|Unsupported DNS/i,
    key: "settingsInvalid",
  },
  { regex: /内核.*(通信|响应|退出|未运行|未连接)|控制接口不可用|辅助进程未就绪/i, key: "coreUnavailable" },
  {
    regex: /TUN service.*(not become ready|still installed)|Cannot (stage|prepare|install|update|remove).*service|service operation.*failed/i,
    key: "serviceFailed",
  },
  { regex: /Data provided to an operation.*requirements|OperationError|DataError/i, key: "unknownError" },
  { regex: /^Request failed$/i, key: "networkFailed" },
  { regex: /Failed to load payment methods/i, key: "paymentLoadFailed" },
  { regex: /Failed to load tickets|Failed to load data/i, key: "loadFailed" },
  { regex: /backend unreachable|HTTP 50[234]|upstream.*unreachable/i, key: "backendUnavailable" },
  { regex: /HTTP 401|Unauthorized|未登录|未登入|登录已失效/i, key: "authRequired" },
  { regex: /administrator authorization was cancelled|用户取消|使用者取消/i, key: "authorizationCancelled" },
  {
    regex: /install.*(TUN service|network helper)|TUN service.*(ready|running)|辅助.*授权|缺少内核辅助/i,
    key: "serviceRequired",
  },
  { regex: /配置校验|配置验证|configuration.*validat/i, key: "validationFailed" },
  { regex: /请先选择.*(节点|出口)|出口组.*不匹配|未知节点/, key: "chooseNode" },
  { regex: /请先登录|请先登入/, key: "loginRequired" },
  { regex: /没有有效套餐|没有有效.*订阅/, key: "subscriptionMissing" },
  { regex: /请选择.*套餐/, key: "choosePlan" },
  { regex: /套餐已过期/, key: "expired" },
  { regex: /没有可用订阅/, key: "noUrl" },
  { regex: /请先断开|Disconnect before saving/i, key: "disconnectFirst" },
  { regex: /请先加载节点/, key: "loadNodes" },
  { regex: /真实连接仅在|macOS.*桌面|requires macOS/i, key: "desktop" },
  // The desktop registers only an installed copy to start at login, never a build tree.
  { regex: /Launch at login requires an installed copy/i, key: "launchNeedsInstall" },
  { regex: /Failed to fetch|Load failed|NetworkError|网络请求失败|订阅下载失败|ECONN/i, key: "networkFailed" },
];

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) {
    return String((error as { message: unknown }).message ?? "");
  }
  return String(error ?? "");
}

function errorCopy(language: Language, key: string): string | undefined {
  const table = TABLES[language].errors as Record<string, string>;
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

// Finds the copy key whose text, in any of the six languages, equals `text`.
function keyOfKnownCopy(text: string): string | undefined {
  for (const language of LANGUAGES) {
    const table = TABLES[language].errors as Record<string, string>;
    for (const [key, value] of Object.entries(table)) {
      if (value === text) return key;
    }
  }
  return undefined;
}

export function toUserMessage(error: unknown, language?: Language, fallbackKey?: string): string {
  const lang = language ?? requestLanguage();
  const text = messageOf(error);
  const trimmed = text.trim();

  if (trimmed === "API_PROXY_LOCAL_ORIGIN") return TABLES[lang].apiProxy.localOrigin;
  if (/^API_PROXY_[A-Z_]*$/.test(trimmed)) return TABLES[lang].apiProxy.genericFailure;

  const known = keyOfKnownCopy(text);
  if (known) return errorCopy(lang, known)!;

  for (const pattern of PATTERNS) {
    if (pattern.regex.test(text)) return errorCopy(lang, pattern.key)!;
  }

  const code = /^ORVALO:([A-Za-z]+)$/.exec(trimmed);
  if (code) {
    const copy = errorCopy(lang, code[1]!);
    if (copy) return copy;
  }

  if (fallbackKey) {
    const copy = errorCopy(lang, fallbackKey);
    if (copy) {
      console.debug("[Orvalo operation]", text);
      return copy;
    }
  }
  return text;
}
