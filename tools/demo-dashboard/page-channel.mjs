// How the demo server drives its pages during the display-less tour, without any hook in the
// client: each page (main, hub, preview) long-polls GET /tour/next?page=NAME for its next step
// (click a button, choose an option) and posts what it sees to POST /tour/report (update states,
// relay messages, the file it read, each step it took). Pages ask GET /tour/mode first: without a
// tour they neither poll nor report, and a person clicks instead.
const POLL_MS = 20_000;

export class PageChannel {
  constructor(touring) {
    this.touring = touring;
    this.queues = new Map(); // page -> steps not yet taken
    this.polls = new Map(); // page -> the response of its waiting poll
    this.reports = [];
    this.watchers = new Set();
    this.lastStep = 0;
  }

  // GET /tour/next?page=NAME
  poll(page, response) {
    if (!this.touring) return answer(response, { tour: false });
    const queued = this.queues.get(page);
    if (queued?.length) return answer(response, { tour: true, step: queued.shift() });
    const earlier = this.polls.get(page);
    if (earlier) answer(earlier, { tour: true });
    const timer = setTimeout(() => {
      this.polls.delete(page);
      answer(response, { tour: true });
    }, POLL_MS);
    response.on("close", () => {
      clearTimeout(timer);
      if (this.polls.get(page) === response) this.polls.delete(page);
    });
    this.polls.set(page, response);
  }

  // POST /tour/report
  report(body) {
    this.reports.push({ at: Date.now(), ...body });
    if (body.kind === "step-failed") this.failure ??= `${body.page}: ${body.error}`;
    for (const watcher of this.watchers) watcher();
  }

  // The number of reports so far: a waitFor from here sees only what comes later.
  mark() {
    return this.reports.length;
  }

  // Hands `step` to `page`; answers once the page has taken it up (a step that fails there fails
  // every wait from then on).
  send(page, step) {
    const sent = { id: ++this.lastStep, ...step };
    const waiting = this.polls.get(page);
    if (waiting) {
      this.polls.delete(page);
      answer(waiting, { tour: true, step: sent });
    } else {
      if (!this.queues.has(page)) this.queues.set(page, []);
      this.queues.get(page).push(sent);
    }
    return this.waitFor(
      (report) => report.page === page && report.kind === "step" && report.id === sent.id,
      `${page} to take step ${JSON.stringify(step)}`,
    );
  }

  // The first report, from `since` (a count of reports) on, that `matches`; fails after `ms`.
  waitFor(matches, what, ms = 30_000, since = 0) {
    return new Promise((resolve, reject) => {
      const look = () => {
        if (this.failure) {
          clearTimeout(timer);
          this.watchers.delete(look);
          reject(new Error(`a page could not take a step: ${this.failure}`));
          return true;
        }
        const found = this.reports.slice(since).find(matches);
        if (!found) return false;
        clearTimeout(timer);
        this.watchers.delete(look);
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        this.watchers.delete(look);
        reject(new Error(`timed out after ${ms / 1000} s waiting for ${what}`));
      }, ms);
      if (!look()) this.watchers.add(look);
    });
  }
}

function answer(response, body) {
  response.writeHead(200, { "content-type": "application/json", "cache-control": "no-store" });
  response.end(JSON.stringify(body));
}
