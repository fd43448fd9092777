// Read-only paging through the children of one node in treedb's key order: each page is a
// query ordered by key from the first key of the page, one child more than shown, so the extra
// child's key starts the next page. Works for nodes of any size with plain GETs.

import {expect, target} from './api.js';

export const PAGE_SIZE = 50;

// The keys of the top-level object in a JSON text, in the order written. JSON.parse would put
// integer-like keys first by number, which is not quite treedb's order.
export function keysInOrder(text) {
  const keys = [];
  let depth = 0;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (c === '"') {
      let end = i + 1;
      while (text[end] !== '"') end += text[end] === '\\' ? 2 : 1;
      if (depth === 1) {
        let after = end + 1;
        while (/\s/.test(text[after])) ++after;
        if (text[after] === ':') keys.push(JSON.parse(text.slice(i, end + 1)));
      }
      i = end;
    } else if (c === '{' || c === '[') {
      ++depth;
    } else if (c === '}' || c === ']') {
      --depth;
    }
  }
  return keys;
}

export class Pager {
  constructor(server) {
    this.server = server;
    this.keys = [];
    this.starts = [null];  // the first key of each page seen so far; null: from the beginning
    this.page = 0;
  }

  // Opens a node (keys of its path) at its first page.
  open(keys) {
    this.keys = keys;
    this.starts = [null];
    this.page = 0;
    return this.load();
  }

  next() {
    if (this.page + 1 >= this.starts.length) return this.load();
    ++this.page;
    return this.load();
  }

  previous() {
    if (this.page > 0) --this.page;
    return this.load();
  }

  first() {
    this.page = 0;
    return this.load();
  }

  // Resolves to {children: [{key, value}], hasNext, page, leaf} where `leaf` is the value when
  // the path holds no children (a scalar, or null when nothing is stored).
  async load() {
    const query = {orderBy: '$key', limitToFirst: PAGE_SIZE + 1};
    const start = this.starts[this.page];
    if (start !== null) query.startAt = start;
    const answer = await this.server.read(this.keys, query);
    if (answer.value === null || typeof answer.value !== 'object') {
      const plain = await this.server.send('GET', target(this.keys));
      expect(plain, 200);
      return {children: [], hasNext: false, page: this.page, leaf: plain.value};
    }
    const keys = keysInOrder(answer.text);
    const hasNext = keys.length > PAGE_SIZE;
    if (hasNext) this.starts[this.page + 1] = keys[PAGE_SIZE];
    const children = keys.slice(0, PAGE_SIZE).map((key) => ({key, value: answer.value[key]}));
    return {children, hasNext, page: this.page, leaf: undefined};
  }
}
