// Calls to the local API: every answer is the JSON envelope; a failure becomes an ApiError whose
// text says what happened.

const NET_FAILURE = "连不上本地服务：请确认程序还在运行，然后刷新本页。";
const NOT_READY = "此功能尚未就绪：这一版程序还没有提供它，升级到新版本后即可使用。";

export class ApiError extends Error {
  constructor(message, status) {
    super(message);
    this.status = status;
  }
}

async function answerOf(response) {
  try {
    return await response.json();
  } catch {
    if (response.status === 404) throw new ApiError(NOT_READY, 404);
    throw new ApiError(
      `本地服务的回答无法读取（HTTP ${response.status}）：请刷新本页，一直这样就重启程序。`,
      response.status,
    );
  }
}

export async function request(path, options = {}) {
  try {
    return await fetch(path, options);
  } catch {
    throw new ApiError(NET_FAILURE, 0);
  }
}

// GET when body is undefined, else POST of the body as JSON.
export async function api(path, body) {
  const options =
    body === undefined
      ? {}
      : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const response = await request(path, options);
  const data = await answerOf(response);
  if (response.status === 404 && (data?.error === "Not Found" || !data?.error)) {
    throw new ApiError(NOT_READY, 404);
  }
  if (data?.ok === false || !response.ok) {
    const message = data?.error || `请求没有成功（HTTP ${response.status}）：请稍后再试。`;
    const err = new ApiError(message, response.status);
    err.hint = data?.hint;
    err.answer = data;
    throw err;
  }
  return data;
}

export const notReady = (err) => err instanceof ApiError && err.message === NOT_READY;

// A server message says what failed; the hint says what to do, unless the message already does.
export function failureText(err, hint) {
  if (!(err instanceof ApiError)) return `页面出错了：${err.message}。请刷新本页。`;
  if (err.status === 0 || notReady(err)) return err.message;
  const own = err.hint || hint;
  return /[。！？.!?]$/.test(err.message) ? `${err.message}${own}` : `${err.message}。${own}`;
}
