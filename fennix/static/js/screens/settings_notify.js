// 设置 → 通知: where the reminders of a finished scan and of a hot assistant question go, and a
// test that tries every way filled in and shows each one's outcome, so that a working webhook
// does not hide a mail that fails.
import { api } from "../api.js";
import { $, el, message } from "../dom.js";
import { showSecret } from "../secret_field.js";
import { actionButton, into, settingsForm } from "./settings_form.js";

const FIELDS = [["notify_webhook", "Webhook 地址", "secret", "飞书、钉钉、企业微信或 Slack 机器人的地址"], ["notify_email_to", "收件人邮箱", "text", "多个收件人用逗号分开，可带名字：王小明 <a@b.cn>, c@d.com"],
  ["smtp_host", "SMTP 服务器", "text"], ["smtp_port", "端口", "number", "留空用 465"], ["smtp_user", "登录名", "text"],
  ["smtp_password", "密码", "secret", "邮箱的授权码"], ["smtp_from", "发件人", "email"]];
const SECRETS = ["notify_webhook", "smtp_password"];
const CHANNELS = { webhook: "Webhook", mail: "邮件" };

const view = { root: null };

export function notifySection(root, sslCheck) {
  view.root = root;
  return [
    el("p", { class: "muted small", text: "扫描结束和热门提问会发提醒。填了 Webhook 时提醒只发到 Webhook；没有 Webhook 才发邮件。" }),
    settingsForm("notify", FIELDS, [sslCheck]),
    actionButton("notify-test", "发送测试通知"),
    el("p", { class: "muted small", text: "测试会把填好的每种方式都试一遍，各自报告结果。" }),
    el("div", { "data-notify-out": true }),
  ];
}

export function render(settings) {
  const form = $("[data-group=notify]", view.root);
  for (const name of SECRETS) showSecret(form, name, settings[name] ?? "");
}

function channelLine(result, used) {
  const name = CHANNELS[result.channel] ?? result.channel;
  const role = result.channel === used ? "（提醒走这里）" : used ? "（有 Webhook 时不用它发提醒）" : "";
  return message(`${name}${role}：${result.detail}`, result.ok ? "ok" : "error");
}

export const actions = {
  "notify-test": (b) => into(b, $("[data-notify-out]", view.root), async () => {
    const answer = await api("/api/notify/test", {});
    return (answer.channels ?? []).map((result) => channelLine(result, answer.used));
  }, "检查 Webhook 或邮箱设置后再试。"),
};
