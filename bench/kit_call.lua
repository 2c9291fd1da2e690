-- tools/call of the echo tool, with the card's secret and account from the environment.
wrk.method = "POST"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"你好，画布"}}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer " .. (os.getenv("KIT_SECRET") or "")
wrk.headers["X-Quillfen-Account"] = os.getenv("KIT_ACCOUNT") or ""
