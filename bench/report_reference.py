#!/usr/bin/env python3
"""The Markdown and HTML reports written the plain Python way, as the speed reference of
report_bench.

Usage: report_reference.py DATA.json OUT_DIR [RUNS]

DATA.json holds the report data as the benchmark dumps it (signals, opps, meta, stats, brand,
candidates, latest_signals, trends, now) and the label tables. Only building the two texts is
timed, best of RUNS; the texts go to OUT_DIR/reference.md and OUT_DIR/reference.html and the
times in milliseconds to OUT_DIR/reference-times.json.
"""
import html
import json
import math
import string
import sys
import time

# Unicode White_Space, the characters the program trims.
WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + \
    "\u2028\u2029\u202f\u205f\u3000"
ASCII_LOWER = str.maketrans(string.ascii_uppercase, string.ascii_lowercase)


def member(record, key):
    return record.get(key) if isinstance(record, dict) else None


def items(value):
    return value if isinstance(value, list) else []


def text_of(value):
    if isinstance(value, str):
        return value
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if math.isfinite(value) and value == math.floor(value) and abs(value) < 1e15:
            return str(int(value))
        return repr(value)
    if isinstance(value, list):
        return "、".join(text_of(v) for v in value)
    return ""


def text(record, key, sub=None):
    value = member(record, key)
    return text_of(value if sub is None else member(value, sub))


def trim(s):
    return s.strip(WHITE_SPACE)


def number(record, key):
    value = member(record, key)
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, str):
        try:
            return float(value)
        except ValueError:
            return 0.0
    return 0.0


def integer(record, key):
    value = member(record, key)
    if isinstance(value, (bool, int)):
        return int(value)
    if isinstance(value, float):
        return int(value)
    return 0


def filled(record):
    return isinstance(record, dict) and any(trim(text_of(v)) for v in record.values())


def joined(record, key, n, sep):
    return sep.join(text_of(v) for v in items(member(record, key))[:n])


def pain_of(signal):
    return text(signal, "pain_zh") or text(signal, "pain")


def candidate_name(candidate):
    return f"{text(candidate, 'name')}（{text(candidate, 'theme')}）"


def total_text(card):
    return f"{number(card, 'total'):.1f}"


def worth_doing(card):
    return text(card, "final_verdict") in ("build_now", "validate_first")


def killed(card):
    return text(card, "final_verdict") == "kill"


def detailed(card):
    return not (killed(card) and number(card, "total") < 55)


def build_days_text(card):
    days = trim(text(card, "solution", "build_days"))
    if not days:
        return "? 天"
    return days if "天" in days else days + " 天"


def is_web_link(url):
    head = url[:8].translate(ASCII_LOWER)
    return head.startswith("http://") or head.startswith("https://")


def ranked_counts(counts):
    if not isinstance(counts, dict):
        return []
    pairs = [(k, int(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else 0)
             for k, v in counts.items()]
    return sorted(pairs, key=lambda p: -p[1])


def local(now, fmt):
    return time.strftime(fmt, time.localtime(now))


def report_date(data):
    return trim(text(data["meta"], "date")) or local(data["now"], "%Y-%m-%d")


def trend_text(data, card):
    trend = data["trends"].get(text(card, "id"))
    if trend is None:
        return ""
    counts = " ".join(str(c) for c in trend["counts"])
    return f"{trend['label']}（近 {len(trend['counts'])} 周每周相关信号，由远到近：{counts}）"


# Markdown

def one_line(s):
    return s.replace("\r\n", "\n").replace("\r", " ").replace("\n", " ")


def line_of(record, key):
    return one_line(text(record, key))


def md_cell(s):
    return one_line(s).replace("|", "\\|")


def cell(record, key):
    return md_cell(text(record, key))


def link_target(url):
    return "".join(f"%{ord(c):02X}" if c < " " or c in " ()<>|" else c for c in url)


def md_link(label, url):
    target = trim(url)
    if not is_web_link(target):
        return ""
    shown = "".join("\\" + c if c in "[]\\" else c for c in one_line(label))
    return f"[{shown}]({link_target(target)})"


class Doc:
    def __init__(self):
        self.lines = []

    def add(self, line):
        self.lines.append(line)

    def blank(self):
        if self.lines and self.lines[-1]:
            self.lines.append("")

    def para(self, line):
        self.add(line)
        self.blank()

    def rule(self):
        self.blank()
        self.add("---")
        self.add("")

    def heading(self, line):
        self.blank()
        self.para(line)

    def row(self, cells):
        self.add("|" + "".join(f" {c} |" for c in cells))

    def table_head(self, header):
        self.row(header)
        self.row(["---"] * len(header))

    def str(self):
        return "".join(line + "\n" for line in self.lines)


def md_title(doc, data):
    stats, brand = data["stats"], data["brand"]
    doc.para(f"# {one_line(brand['name'])} 报告 · {one_line(report_date(data))}")
    doc.add(f"> 由「{one_line(brand['signature'])}」生成于 {local(data['now'], '%Y-%m-%d %H:%M')}。")
    if brand["slogan"]:
        doc.add("> " + one_line(brand["slogan"]))
    doc.add(f"> 数据口径：{integer(stats, 'signals')} 条真实需求信号（高置信 "
            f"{integer(stats, 'high_confidence')} 条，含付费证据 {integer(stats, 'paying_signals')} "
            f"条）→ {integer(stats, 'opportunities')} 个机会卡。")
    doc.add("> 信号来自 Reddit / Hacker News / App Store 差评 / V2EX / 一品威客 / Freelancer "
            "等公开平台，每条信号保留原始链接；机会卡的评分与判断由 AI 尽调 + 红队校准完成。")
    doc.rule()


def md_conclusions(doc, data):
    doc.heading("## 一、本期结论（先看这几条）")
    for line in items(member(data["meta"], "exec_summary")):
        doc.add("- " + one_line(text_of(line)))
    flags = items(member(member(data["meta"], "review"), "red_flags"))
    if flags:
        doc.blank()
        doc.para("**红队警告**：")
        for flag in flags[:8]:
            doc.add("- ⚠ " + one_line(text_of(flag)))
    doc.rule()


def md_first_three(doc, data, labels):
    doc.heading("## 二、这期最该先做的 3 件事")
    review = member(data["meta"], "review")
    top3 = items(member(review, "top3"))
    n = 0
    for entry in top3:
        n += 1
        doc.heading(f"### {n}. {line_of(entry, 'name_zh')}")
        doc.add("- **为什么是它**：" + line_of(entry, "why_zh"))
        doc.add("- **明天就能做的第一步**：" + line_of(entry, "first_step_zh"))
    if not top3:
        for card in data["opps"]:
            if n == 3:
                break
            if not worth_doing(card):
                continue
            n += 1
            grade = text(card, "grade")
            doc.heading(f"### {n}. {line_of(card, 'name_zh')}")
            doc.add("- " + line_of(card, "one_liner_zh"))
            doc.add(f"- 评分 {total_text(card)} / {labels['grade'].get(grade, grade)} · "
                    f"{text(card, 'verdict_label')}")
    note = trim(text(review, "portfolio_note_zh"))
    if note:
        doc.heading("### 组合策略")
        doc.para(note)
    doc.rule()


def md_ranking(doc, data):
    doc.heading("## 三、机会排行榜")
    doc.table_head(["#", "机会", "目标用户", "评分", "裁决", "定价", "一句话"])
    for n, card in enumerate(data["opps"], 1):
        doc.row([str(n), cell(card, "name_zh"), cell(card, "persona_zh"),
                 f"**{total_text(card)}** {cell(card, 'grade')}", cell(card, "verdict_label"),
                 md_cell(text(card, "pricing", "price_points")), cell(card, "one_liner_zh")])
    doc.blank()
    doc.add("评分权重：付费意愿 20 / 供给缺口 15 / 痛点频率 15 / 单人可行 15 / AI 杠杆 10 / "
            "护城河 10 / 到账速度 10 / 分发 5。")
    doc.rule()


def list_block(doc, label, lines):
    doc.para(label)
    for line in lines:
        doc.add(line)
    doc.blank()


def md_evidence(doc, card):
    lines = []
    for item in items(member(card, "evidence"))[:4]:
        url = trim(text(item, "url"))
        where = f"<{link_target(url)}>" if is_web_link(url) else ""
        signal_id = line_of(item, "signal_id")
        if signal_id:
            where += f"（{signal_id}）"
        quote = "- " + line_of(item, "quote")[:160]
        if where:
            lines += [quote + "  ", "  " + where]
        else:
            lines.append(quote)
    if lines:
        list_block(doc, "**证据**：", lines)


def md_existing_solutions(doc, card):
    lines = [f"- {line_of(s, 'name')}：{line_of(s, 'price')}；弱点：{line_of(s, 'weakness')}"
             for s in items(member(card, "existing_solutions"))[:5]]
    if lines:
        list_block(doc, "**现有方案**：", lines)


def labelled(doc, label, value):
    if trim(value):
        doc.para(label + value)


def md_market_and_plan(doc, card):
    labelled(doc, "**竞争格局**：", line_of(card, "competition_zh"))
    labelled(doc, "**为什么是现在**：", line_of(card, "why_now_zh"))
    market = member(card, "market")
    if filled(market):
        method = line_of(market, "size_method")
        doc.para(f"**市场**：{line_of(market, 'who_pays_zh')}；预算线索：{line_of(market, 'budget_hint')}"
                 f"；规模估算：{line_of(market, 'size_estimate')}{f'（{method}）' if method else ''}")
    solution = member(card, "solution")
    if filled(solution):
        list_block(doc, "**打法**：", [
            "- MVP：" + line_of(solution, "mvp_scope_zh"),
            "- AI 角色：" + line_of(solution, "ai_role_zh"),
            f"- 技术栈 / 数据：{line_of(solution, 'tech_stack')} / {line_of(solution, 'data_sources')}",
            f"- 单人工期：{one_line(build_days_text(card))}；单次成本：{line_of(solution, 'unit_cost_zh')}",
            "- 关键风险：" + line_of(solution, "key_risk_zh")])
    pricing = member(card, "pricing")
    if filled(pricing):
        doc.para(f"**定价**：{line_of(pricing, 'model')} / {line_of(pricing, 'price_points')}；锚点："
                 f"{line_of(pricing, 'anchor_zh')}；第一笔收入：{line_of(pricing, 'first_1k_zh')}")
    gtm = member(card, "gtm")
    labelled(doc, "**前 10 个客户**：", line_of(gtm, "first_10_zh"))
    labelled(doc, "**渠道**：", one_line(joined(gtm, "channels", None, "、")))
    labelled(doc, "**SEO 关键词**：", one_line(joined(gtm, "seo_keywords", 12, "、")))
    test = member(card, "validation_experiment")
    if filled(test):
        list_block(doc, "**先验证再开发（48-72 小时）**：", [
            "- 假设：" + line_of(test, "hypothesis"), "- 动作：" + line_of(test, "plan_48h"),
            "- 通过标准：" + line_of(test, "pass_threshold"),
            "- 不通过就：" + line_of(test, "fail_action")])
    steps = ["- " + one_line(text_of(step)) for step in items(member(card, "mvp_plan_14d"))]
    if steps:
        list_block(doc, "**14 天 MVP 计划**：", steps)


def md_scorecard(doc, card, labels):
    scores = member(card, "scores")
    parts = [f"{label} {text(scores, key) or '-'}" for key, label in labels["score"]]
    doc.para("**评分明细**：" + " · ".join(parts))
    labelled(doc, "**裁决理由**：", line_of(card, "verdict_reason_zh"))
    labelled(doc, "**风险**：", one_line(joined(card, "risks_zh", 5, "；")))
    labelled(doc, "**出现这些就停手**：", one_line(joined(card, "kill_conditions", 5, "；")))


def md_details(doc, data, labels):
    doc.heading("## 四、机会详情")
    for n, card in enumerate(data["opps"], 1):
        if not detailed(card):
            continue
        doc.heading(f"### {n}. {line_of(card, 'name_zh')}（{total_text(card)} 分 · "
                    f"{text(card, 'verdict_label')}）")
        doc.para("**一句话**：" + line_of(card, "one_liner_zh"))
        doc.para("**目标用户**：" + line_of(card, "persona_zh"))
        doc.para("**痛点**：" + line_of(card, "pain_zh"))
        trend = trend_text(data, card)
        if trend:
            doc.para("**痛点趋势**：" + trend)
        md_evidence(doc, card)
        md_existing_solutions(doc, card)
        md_market_and_plan(doc, card)
        md_scorecard(doc, card, labels)
        doc.rule()


def md_distribution(doc, data):
    doc.heading("## 五、信号分布与本期模式")
    for label, key in (("**来源分布**：", "by_source"), ("**付费信号分布**：", "by_money")):
        parts = [f"{one_line(name)} {n}" for name, n in ranked_counts(member(data["stats"], key))]
        doc.para(label + "、".join(parts))
    for pattern in items(member(data["meta"], "patterns")):
        doc.add("- " + one_line(text_of(pattern)))


def md_dropped(doc, data):
    entries = items(member(data["meta"], "killed"))
    if not entries:
        return
    doc.rule()
    doc.heading("## 六、这期主动砍掉的方向")
    doc.table_head(["方向", "砍掉原因"])
    for entry in entries[:20]:
        doc.row([cell(entry, "theme"), cell(entry, "reason")])


def md_candidates(doc, data):
    entries = items(data["candidates"])
    if not entries:
        return
    doc.rule()
    doc.heading("## 七、本轮新机会候选（每次扫描会变）")
    doc.para("这些是从**最近一轮扫描的新信号**里现算出来的候选，和上面的固定机会卡不同，会随扫描变化：")
    doc.table_head(["#", "方向", "适合谁", "定价参考", "信号数", "第一步"])
    for n, c in enumerate(entries, 1):
        doc.row([str(n), md_cell(candidate_name(c)), cell(c, "persona"), cell(c, "pricing"),
                 cell(c, "count"), cell(c, "first_step")])
    pain = line_of(entries[0], "pain")
    if pain:
        doc.blank()
        doc.add(f"> 证据原话：{pain}（{line_of(entries[0], 'platform')}）")


def md_latest_scan(doc, data):
    latest = items(data["latest_signals"])
    if not latest:
        return
    doc.rule()
    doc.heading("## 八、本轮扫描结果（实时抓取 · 国内 / 国外）")
    doc.para(f"> 最近一轮扫描新增 {len(latest)} 条真实信号；下面是这次实际抓到的内容，链接可点开核对。")
    for domestic in (True, False):
        group = [s for s in latest if (text(s, "region") == "cn") == domestic]
        doc.heading(f"### {'国内' if domestic else '国外'}（{len(group)} 条）")
        if not group:
            doc.para("本轮该地区没有新增。")
            continue
        doc.table_head(["分", "平台", "人群", "痛点 / 原话", "原帖"])
        for s in group[:15]:
            doc.row([cell(s, "signal_score"), cell(s, "platform"), cell(s, "persona"),
                     md_cell(pain_of(s)[:120]), md_link("打开原帖", text(s, "url"))])
        doc.blank()


def md_signal_library(doc, data):
    doc.rule()
    doc.heading("## 附录：信号库（按信号分排序）")
    doc.table_head(["分", "平台", "日期", "付费等级", "人群", "痛点", "链接"])
    for s in items(data["signals"]):
        doc.row([cell(s, "signal_score"), cell(s, "platform"), cell(s, "date"),
                 cell(s, "money_level"), cell(s, "persona"), md_cell(pain_of(s)),
                 md_link("原帖", text(s, "url"))])


def build_markdown(data, labels):
    doc = Doc()
    md_title(doc, data)
    md_conclusions(doc, data)
    md_first_three(doc, data, labels)
    md_ranking(doc, data)
    md_details(doc, data, labels)
    md_distribution(doc, data)
    md_dropped(doc, data)
    md_candidates(doc, data)
    md_latest_scan(doc, data)
    md_signal_library(doc, data)
    doc.blank()
    doc.add(f"*报告由 {one_line(data['brand']['signature'])} 生成：信号可核验、评分可复算、砍掉有理由。*")
    return doc.str()


# HTML

def esc(s):
    return html.escape(s).replace("&#x27;", "&#39;")


def esc_of(record, key, sub=None):
    return esc(text(record, key, sub))


def web_link(url, label_html):
    target = trim(url)
    if not is_web_link(target):
        return ""
    return f"<a href='{esc(target)}' target='_blank' rel='noopener noreferrer'>{label_html}</a>"


def row(cells, tag="td"):
    return "<tr>" + "".join(f"<{tag}>{c}</{tag}>" for c in cells) + "</tr>"


def head_row(cells):
    return row(cells, "th")


def verdict_badge(card):
    return f"<span class='verdict {esc_of(card, 'final_verdict')}'>{esc_of(card, 'verdict_label')}</span>"


def html_list(values, tag="ul", limit=None):
    entries = "".join(f"<li>{esc(text_of(v))}</li>" for v in items(values)[:limit])
    return f"<{tag}>{entries}</{tag}>"


def html_head(out, data, css):
    out.append("<!doctype html><html lang='zh-CN'><head><meta charset='utf-8'>"
               "<meta name='viewport' content='width=device-width,initial-scale=1,viewport-fit=cover'>"
               f"<title>{esc(data['brand']['name'])} · {esc(report_date(data))}</title>"
               f"<style>{css}</style></head><body><div class='wrap'>")


def html_hero(out, data):
    stats, brand = data["stats"], data["brand"]
    worth = sum(worth_doing(card) for card in data["opps"])
    dropped = sum(killed(card) for card in data["opps"])
    out.append(f"<div class='hero'><h1>{esc(brand['name'])} · 产品机会报告</h1>")
    out.append(f"<p class='muted'>{esc(report_date(data))} · 由 {esc(brand['signature'])} 生成 · "
               f"{integer(stats, 'signals')} 条信号 / {integer(stats, 'high_confidence')} 条高置信 / "
               f"{integer(stats, 'paying_signals')} 条付费证据 / {integer(stats, 'opportunities')} "
               "个机会卡</p>")
    if brand["slogan"]:
        out.append(f"<p class='muted'>{esc(brand['slogan'])}</p>")
    out.append("<div class='grid'>")
    for n, caption in ((integer(stats, "signals"), "真实需求信号"),
                       (integer(stats, "paying_signals"), "含付费证据"),
                       (worth, "值得动手的机会"), (dropped, "被红队砍掉")):
        out.append(f"<div class='stat'><b>{n}</b><span>{caption}</span></div>")
    out.append("</div></div>")


def html_conclusions(out, data):
    out.append("<h2>一、本期结论（先看这几条）</h2>")
    summary = items(member(data["meta"], "exec_summary"))
    if summary:
        out.append(f"<div class='card'>{html_list(summary)}</div>")
    flags = items(member(member(data["meta"], "review"), "red_flags"))
    if flags:
        out.append("<div class='card'><h4 style='color:var(--amber)'>⚠ 红队警告</h4>"
                   f"{html_list(flags, 'ul', 8)}</div>")


def html_first_three(out, data):
    out.append("<h2>二、先做这 3 件事</h2>")
    review = member(data["meta"], "review")
    for n, entry in enumerate(items(member(review, "top3")), 1):
        out.append(f"<div class='card'><h3>{n}. {esc_of(entry, 'name_zh')}</h3><p><b>为什么是它：</b>"
                   f"{esc_of(entry, 'why_zh')}</p><p><b>明天第一步：</b>{esc_of(entry, 'first_step_zh')}"
                   "</p></div>")
    note = trim(text(review, "portfolio_note_zh"))
    if note:
        out.append(f"<div class='card'><h4>组合策略</h4><p>{esc(note)}</p></div>")


def html_ranking(out, data):
    out.append("<h2>三、机会排行榜</h2><table><thead>")
    out.append(head_row(["#", "机会", "目标用户", "评分", "裁决", "定价"]))
    out.append("</thead><tbody>")
    for n, card in enumerate(data["opps"], 1):
        grade = esc_of(card, "grade")
        out.append(f"<tr><td>{n}</td><td><b>{esc_of(card, 'name_zh')}</b><br><span class='muted'>"
                   f"{esc_of(card, 'one_liner_zh')}</span></td><td>{esc_of(card, 'persona_zh')}</td>"
                   f"<td class='score {grade.translate(ASCII_LOWER)}'>{total_text(card)} {grade}</td>"
                   f"<td>{verdict_badge(card)}</td><td>{esc_of(card, 'pricing', 'price_points')}</td></tr>")
    out.append("</tbody></table>")


def html_evidence(out, card):
    evidence = items(member(card, "evidence"))
    if not evidence:
        return
    out.append("<h4>证据</h4>")
    for item in evidence[:4]:
        url = trim(text(item, "url"))
        a = web_link(url, esc(url))
        out.append(f"<div class='quote'>“{esc(text(item, 'quote')[:180])}”{'<br>' + a if a else ''}</div>")


def html_solutions(out, card):
    solutions = items(member(card, "existing_solutions"))
    if not solutions:
        return
    out.append("<h4>现有方案</h4><table>" + head_row(["产品", "价格", "弱点"]))
    for s in solutions[:5]:
        out.append(row([esc_of(s, "name"), esc_of(s, "price"), esc_of(s, "weakness")]))
    out.append("</table>")


def html_facts(out, card):
    price = [p for p in (text(card, "pricing", "model"), text(card, "pricing", "price_points"))
             if trim(p)]
    facts = (("目标用户", text(card, "persona_zh")), ("痛点", text(card, "pain_zh")),
             ("谁付钱", text(card, "market", "who_pays_zh")), ("定价", " · ".join(price)),
             ("前 10 客户", text(card, "gtm", "first_10_zh")),
             ("竞争格局", text(card, "competition_zh")))
    dl = "".join(f"<dt>{caption}</dt><dd>{esc(value)}</dd>" for caption, value in facts if trim(value))
    if dl:
        out.append(f"<dl class='kv'>{dl}</dl>")


def html_plan(out, card):
    solution = member(card, "solution")
    if filled(solution):
        out.append(f"<h4>打法</h4><ul><li>MVP：{esc_of(solution, 'mvp_scope_zh')}</li><li>AI 角色："
                   f"{esc_of(solution, 'ai_role_zh')}</li><li>技术栈：{esc_of(solution, 'tech_stack')}"
                   f"；工期 {esc(build_days_text(card))}</li><li>成本：{esc_of(solution, 'unit_cost_zh')}"
                   f"；关键风险：{esc_of(solution, 'key_risk_zh')}</li></ul>")
    test = member(card, "validation_experiment")
    if filled(test):
        out.append(f"<h4>48 小时验证</h4><p>{esc_of(test, 'plan_48h')}</p><p class='muted'>通过标准："
                   f"{esc_of(test, 'pass_threshold')}｜不通过：{esc_of(test, 'fail_action')}</p>")
    steps = items(member(card, "mvp_plan_14d"))
    if steps:
        out.append("<h4>14 天计划</h4>" + html_list(steps, "ol"))


def html_scores(out, card, labels):
    scores = member(card, "scores")
    parts = []
    for key, label in labels["score"]:
        score = text(scores, key)
        parts.append(f"{label} <b>{esc(score) if score else '-'}</b>")
    out.append(f"<h4>评分</h4><p>{' · '.join(parts)}</p>")
    reason = text(card, "verdict_reason_zh")
    if trim(reason):
        out.append(f"<p class='muted'>裁决理由：{esc(reason)}</p>")


def html_details(out, data, labels):
    out.append("<h2>四、机会详情</h2>")
    for n, card in enumerate(data["opps"], 1):
        if not detailed(card):
            continue
        out.append(f"<div class='card'><h3>{n}. {esc_of(card, 'name_zh')} <span class='muted'>· "
                   f"{total_text(card)} 分 · {verdict_badge(card)}</span></h3><p><b>"
                   f"{esc_of(card, 'one_liner_zh')}</b></p>")
        html_facts(out, card)
        trend = trend_text(data, card)
        if trend:
            out.append(f"<p><b>痛点趋势：</b>{esc(trend)}</p>")
        html_evidence(out, card)
        html_solutions(out, card)
        html_plan(out, card)
        html_scores(out, card, labels)
        out.append("</div>")


def html_dropped(out, data):
    entries = items(member(data["meta"], "killed"))
    if not entries:
        return
    out.append("<h2>五、主动砍掉的方向</h2><table>" + head_row(["方向", "原因"]))
    for entry in entries:
        out.append(row([esc_of(entry, "theme"), esc_of(entry, "reason")]))
    out.append("</table>")


def html_signal_library(out, data):
    out.append("<h2>六、信号库</h2><table><thead>" +
               head_row(["分", "平台", "日期", "付费", "人群", "痛点"]) + "</thead><tbody>")
    for s in items(data["signals"]):
        a = web_link(text(s, "url"), "原帖")
        out.append(f"<tr><td class='score'>{esc_of(s, 'signal_score')}</td><td>{esc_of(s, 'platform')}"
                   f"</td><td>{esc_of(s, 'date')}</td><td>{esc_of(s, 'money_level')}</td><td>"
                   f"{esc_of(s, 'persona')}</td><td>{esc(pain_of(s))}{' ' + a if a else ''}</td></tr>")
    out.append("</tbody></table>")


def html_candidates(out, data):
    entries = items(data["candidates"])
    if not entries:
        return
    out.append("<h2>七、本轮新机会候选（每次扫描会变）</h2><table>" +
               head_row(["#", "方向", "适合谁", "定价", "信号数", "第一步"]))
    for n, c in enumerate(entries, 1):
        out.append(row([str(n), esc(candidate_name(c)), esc_of(c, "persona"), esc_of(c, "pricing"),
                        esc_of(c, "count"), esc_of(c, "first_step")]))
    out.append("</table>")


def html_footer(out, data):
    out.append("<button onclick='window.print()'>打印 / 另存为 PDF</button>")
    out.append(f"<div class='footer'>{esc(data['brand']['signature'])} · 数据来自公开平台，仅供参考 · "
               f"生成于 {local(data['now'], '%Y-%m-%d %H:%M')}</div>")
    out.append("</div></body></html>\n")


def build_html(data, labels):
    out = []
    html_head(out, data, labels["css"])
    html_hero(out, data)
    html_conclusions(out, data)
    html_first_three(out, data)
    html_ranking(out, data)
    html_details(out, data, labels)
    html_dropped(out, data)
    html_signal_library(out, data)
    html_candidates(out, data)
    html_footer(out, data)
    return "".join(out)


def best_ms(build, runs):
    best, result = math.inf, None
    for _ in range(runs):
        start = time.perf_counter()
        result = build()
        best = min(best, time.perf_counter() - start)
    return best * 1000, result


def main():
    data_path, out_dir = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with open(data_path, encoding="utf-8") as f:
        data = json.load(f)
    labels = data.pop("labels")
    md_ms, md = best_ms(lambda: build_markdown(data, labels), runs)
    html_ms, page = best_ms(lambda: build_html(data, labels), runs)
    for name, content in (("reference.md", md), ("reference.html", page)):
        with open(f"{out_dir}/{name}", "w", encoding="utf-8", newline="") as f:
            f.write(content)
    with open(f"{out_dir}/reference-times.json", "w", encoding="utf-8") as f:
        json.dump({"markdown_ms": md_ms, "html_ms": html_ms}, f)


if __name__ == "__main__":
    main()
