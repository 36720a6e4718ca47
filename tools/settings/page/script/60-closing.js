// The server says when it closes (setup closes it to replace velomar.exe; Ctrl-C or a closed
// window ends it): one question kept open at a time, answered at once when it does, so the page
// says why it stopped answering rather than failing on the listener's next click.
async function watchClosing() {
  for (;;) {
    let reply;
    try {
      reply = await call("GET", "/api/closing");
    } catch {
      return; // gone without a word: the next request says that it does not answer
    }
    if (reply.closed) {
      document.body.dataset.closed = reply.closed;
      warn(reply.message);
      say(reply.message);
      return;
    }
  }
}
