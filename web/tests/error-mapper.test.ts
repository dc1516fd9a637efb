import { afterEach, describe, expect, it, vi } from "vitest";
import { toUserMessage } from "../lib/errors/error-mapper";
import { TABLES } from "../lib/i18n/tables";

const en = TABLES["en-US"].errors;

afterEach(() => vi.restoreAllMocks());

describe("toUserMessage", () => {
  it.each([
    ["API_PROXY_LOCAL_ORIGIN", "Local API addresses always use a direct connection."],
    ["API_PROXY_TEST_TIMEOUT", "Operation failed. Check the connection and Proxy configuration."],
    ["API_PROXY_", "Operation failed. Check the connection and Proxy configuration."],
    ["系统恢复网络失败", en.restoreFailed],
    ["Restore of proxy failed", en.restoreFailed],
    ["TUN 初始化超时", en.tunFailed],
    ["listen tcp: address already in use", en.portConflict],
    ["设置 DNS 失败", en.dnsFailed],
    ["当前系统代理使用身份验证", en.proxyAuthentication],
    ["系统代理 设置失败", en.proxyFailed],
    ["没有默认网络", en.noNetwork],
    ["Invalid MTU: 100", en.settingsInvalid],
    ["Delay timeout must be between 1000 and 5000", en.settingsInvalid],
    ["内核通信失败", en.coreUnavailable],
    ["TUN service did not become ready", en.serviceFailed],
    ["OperationError: decrypt", en.unknownError],
    ["Request failed", en.networkFailed],
    ["request failed", en.networkFailed],
    ["Failed to load payment methods", en.paymentLoadFailed],
    ["Failed to load data", en.loadFailed],
    ["HTTP 502: Bad gateway", en.backendUnavailable],
    ["HTTP 401: Unauthorized", en.authRequired],
    ["登录已失效", en.authRequired],
    ["macOS administrator authorization was cancelled by the user", en.authorizationCancelled],
    ["Please install the TUN service first", en.serviceRequired],
    ["配置校验失败: bad yaml", en.validationFailed],
    ["请先选择节点", en.chooseNode],
    ["请先登录", en.loginRequired],
    ["没有有效套餐", en.subscriptionMissing],
    ["请选择一个套餐", en.choosePlan],
    ["套餐已过期", en.expired],
    ["没有可用订阅", en.noUrl],
    ["请先断开连接", en.disconnectFirst],
    ["Disconnect before saving", en.disconnectFirst],
    ["请先加载节点", en.loadNodes],
    ["requires macOS", en.desktop],
    ["Launch at login requires an installed copy of the application", en.launchNeedsInstall],
    ["TypeError: Failed to fetch", en.networkFailed],
    ["connect ECONNREFUSED 127.0.0.1:1", en.networkFailed],
    ["ORVALO:connectFirst", en.connectFirst],
    ["ORVALO:networkFailed", en.networkFailed],
  ])("maps %j", (input, expected) => {
    expect(toUserMessage(new Error(input), "en-US")).toBe(expected);
  });

  it("tries the patterns in order: a restore failure mentioning TUN is a restore failure", () => {
    expect(toUserMessage("TUN 恢复失败", "en-US")).toBe(en.restoreFailed);
  });

  it("matches marked patterns without case and reads API_PROXY codes in upper case only", () => {
    expect(toUserMessage("DISCONNECT BEFORE SAVING", "en-US")).toBe(en.disconnectFirst);
    expect(toUserMessage("apI_PROXY_X", "en-US")).toBe("apI_PROXY_X");
  });

  it("shows a known copy text of any language in the current language", () => {
    expect(toUserMessage(TABLES.ja.errors.expired, "ru")).toBe(TABLES.ru.errors.expired);
    expect(toUserMessage(en.operationFailed, "zh-CN")).toBe(TABLES["zh-CN"].errors.operationFailed);
  });

  it("localises the mapped copy", () => {
    expect(toUserMessage("Invalid MTU", "zh-TW")).toBe(TABLES["zh-TW"].errors.settingsInvalid);
    expect(toUserMessage("API_PROXY_LOCAL_ORIGIN", "ko")).toBe(TABLES.ko.apiProxy.localOrigin);
  });

  it("falls back for unknown ORVALO codes and unmatched texts, logging the raw text", () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    expect(toUserMessage("ORVALO:nothingLikeThis", "en-US", "operationFailed")).toBe(en.operationFailed);
    expect(debug).toHaveBeenCalledWith("[Orvalo operation]", "ORVALO:nothingLikeThis");
    expect(toUserMessage("something odd", "en-US")).toBe("something odd");
  });

  it("accepts strings and plain objects", () => {
    expect(toUserMessage("Request failed", "en-US")).toBe(en.networkFailed);
    expect(toUserMessage({ message: "Request failed" }, "en-US")).toBe(en.networkFailed);
  });
});
