// Prints how Node's WHATWG URL implementation parses every URL of a corpus, as
// the JSON that the C++ URL tests compare with field by field.
//
//   node corpus.mjs <corpus.json>            # writes the result to stdout
//
// The committed expected.json next to the corpus is this script's output, so
// the comparison still runs where node is not installed.
import { readFileSync } from "node:fs";

const corpus = JSON.parse(readFileSync(process.argv[2], "utf8"));
const results = corpus.map((input) => {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { input, failure: true };
  }
  return {
    input,
    href: url.href,
    protocol: url.protocol,
    username: url.username,
    password: url.password,
    host: url.host,
    hostname: url.hostname,
    port: url.port,
    pathname: url.pathname,
    search: url.search,
    hash: url.hash,
    params: [...url.searchParams],
  };
});
process.stdout.write(JSON.stringify(results, null, 2) + "\n");
