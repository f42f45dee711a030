#!/usr/bin/env python3
"""Writes the checked-in seeds of the fuzz targets (fuzz/corpus/<name>/) from the test fixtures
and a few crafted inputs: python3 scripts/fuzz_seeds.py. Safe to run again; it only adds and
overwrites its own files."""
import json
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FIX = os.path.join(ROOT, "tests", "fixtures")


def fixture(*parts):
    with open(os.path.join(FIX, *parts), "rb") as f:
        return f.read()


def put(target, name, data):
    folder = os.path.join(ROOT, "fuzz", "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# collect_fuzz: byte 0 the reader, byte 1 the content type (0 json, 1 xml, 2 html, 3 gbk html).
JSON, XML, HTML = 0, 1, 2
ARABIC_FEED = (
    '<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>t</title>'
    '<item><title>I would pay for a tool that fixes my invoices every month</title>'
    '<link>https://example.com/1</link><pubDate>Tue, \u0661\u0662 Mar 2026 10:00:00 +0000</pubDate>'
    '<description>Every month I waste hours, is there any tool to automate it?</description></item>'
    '<item><title>Is there any tool that automates my monthly invoices, I would pay</title>'
    '<link>https://example.com/2</link><pubDate>Tue, 10 Mar 2026 10:00:00 +0000</pubDate>'
    '<description>I waste hours on this every single month and hate it</description></item>'
    '</channel></rss>').encode()
collect = {
    "hn": (0, JSON, fixture("collect", "international", "hn_hits.json")),
    "reddit": (1, JSON, fixture("collect", "international", "reddit_posts.json")),
    "appstore": (2, JSON, fixture("collect", "international", "appstore_reviews.json")),
    "github": (3, JSON, fixture("collect", "international", "github_issues.json")),
    "rss": (4, XML, fixture("collect", "international", "producthunt.xml")),
    "rss_arabic_digits": (4, XML, ARABIC_FEED),
    "bilibili": (5, JSON, fixture("collect", "cn", "bili_videos.json")),
    "juejin": (6, JSON, fixture("collect", "cn", "juejin_feed.json")),
    "v2ex": (7, XML, fixture("collect", "cn", "v2ex_index.xml")),
    "rss_cn": (8, XML, fixture("collect", "cn", "sspai_feed.xml")),
    "weibo": (9, JSON, fixture("collect", "cn", "weibo_hot.json")),
    "douyin": (10, JSON, fixture("collect", "cn", "douyin_board.json")),
    "xiaohongshu": (11, HTML, fixture("collect", "cn", "bing_xiaohongshu.html")),
    "rsshub_cn": (12, XML, fixture("collect", "cn", "rsshub_zhihu.xml")),
    "hot_hn": (13, JSON, fixture("daily", "hn_front.json")),
    "hot_baidu": (13, JSON, fixture("daily", "baidu_board.json")),
    "ai_hn": (14, JSON, fixture("daily", "hn_ai.json")),
    "ai_kr36": (14, XML, fixture("daily", "kr36.xml")),
    "ai_trending": (14, HTML, fixture("daily", "github_trending.html")),
    "tavily": (15, JSON, fixture("collect", "web", "tavily.json")),
    "firecrawl": (16, JSON, fixture("collect", "web", "firecrawl.json")),
    "brave": (17, JSON, fixture("collect", "web", "brave.json")),
    "search_bing": (18, HTML, fixture("collect", "web", "bing.html")),
    "hn_deep": (0, JSON, b"[" * 3000 + b"]" * 3000),
}
for name, (pick, kind, body) in collect.items():
    put("collect", name, bytes([pick, kind]) + body)
put("feed", "arabic_digits.xml", ARABIC_FEED)

# model_reply_fuzz: byte 0 the reader.
replies = {
    "enhance": (0, '[{"index":1,"keep":true,"project":"给自由职业者的自动对账助手","pricing":"49 元/月"},{"index":2,"keep":false}]'),
    "enhance_huge_index": (0, '[{"index":1e300,"project":"x"},{"index":-1e300},{"index":18446744073709551615},{"index":"2"}]'),
    "analysis": (1, '```json\n{"opportunities":[{"name_zh":"对账","scores":{"pain":"9","moat":1e30},"evidence":[{"signal_id":"hn-1","url":"https://x.y","quote":"q"}],"signal_count":1e300}]}\n```'),
    "ai_news": (2, "今天最值得关注的是：" + "模型更新很快，" * 20),
    "interest": (3, "## 总判断\n记账模块最值得做。" * 5),
    "conclusion": (4, "结论：记账工具需求明确，先做付费验证。"),
}
for name, (pick, text) in replies.items():
    put("model_reply", name, bytes([pick]) + text.encode())

# canonical_fuzz: stored records as json::dump writes them, and near misses.
def dump(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))

for i, sig in enumerate(json.loads(fixture("store", "seed-basic", "signals.json"))["signals"][:3]):
    put("canonical", f"signal_{i}", dump(sig))
put("canonical", "escapes", dump({"a": "\u0001\"\\\n", "b": [1, -2, True, None, {"c": {}}], "d": []}))
put("canonical", "float", '{"a":1.5}')
put("canonical", "repeat", '{"a":1,"a":2}')

# batch_events_fuzz: the raw cluster files.
for name in ["collect-alpha.json", "collect-beta.json"]:
    put("batch_events", name, fixture("batch", "raw", "2026-10-17", name))
for name in ["collect-broken.json", "collect-gamma.json", "notes.json"]:
    put("batch_events", name, fixture("batch", "raw", "2026-10-18", name))
put("batch_events", "numbers", '[1,-0,1e400,18446744073709551616,-9223372036854775809,0.1e-400,"\\u00e9\\ud83d\\ude00"]')

# escapers_fuzz: byte 0 the helper.
html = fixture("collect", "web", "page.html")[:2000]
for k in range(10):
    put("escapers", f"helper_{k}", bytes([k]) + b"<b>I&#x27;d pay</b> | a\nhttps://example.com/a b)\n" + html[:600])
put("escapers", "gbk", bytes([1]) + "记账工具".encode("gbk") * 10)

# import_fuzz: byte 0 0 text, 1 parsed value.
cards = fixture("store", "seed-basic", "opportunities.json")
put("import", "cards_text", b"\x00" + cards)
put("import", "cards_value", b"\x01" + cards)
put("import", "wrapped", b"\x00" + b'```json\n{"opportunities":[{"name_zh":"x","id":"opp-1"}]}\n```')
put("import", "deep", b"\x00" + b"[" * 2000 + b"]" * 2000)

# deep_fuzz: reader, shape, count (2 bytes), core.
for reader in range(7):
    for shape in (0, 1, 3, 5):
        put("deep", f"r{reader}_s{shape}", bytes([reader, shape, 0xC3, 0x50]) + b'{"name_zh":"x"}')

# http_conn_fuzz: what a client sends on one connection.
put("http_conn", "get", b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
put("http_conn", "keep_alive", b"GET /a HTTP/1.1\r\nHost: x\r\n\r\nPOST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhelloGET /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
put("http_conn", "expect", b"POST /b HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nabcd")
put("http_conn", "short_body", b"POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc")
put("http_conn", "oversized", b"POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999\r\n\r\nabc")
put("http_conn", "chunked", b"POST /b HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
put("http_conn", "two_lengths", b"POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd")
put("http_conn", "unread_body", b"POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabcGET /y HTTP/1.1\r\nHost: x\r\n\r\n")
