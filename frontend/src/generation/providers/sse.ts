// Our own splitters for streamed answers: complete lines out of text chunks, and server-sent
// events (cut at blank lines) out of those lines. Chunks may end anywhere, also inside a line.

export class LineSplitter {
  private buffer = '';

  // The complete lines of the text so far, without their "\n" (a "\r" before it is kept).
  push(chunk: string): string[] {
    this.buffer += chunk;
    const parts = this.buffer.split('\n');
    this.buffer = parts.pop() ?? '';
    return parts;
  }

  // What is left at the end of the stream, as a last line when not empty.
  flush(): string[] {
    const rest = this.buffer;
    this.buffer = '';
    return rest ? [rest] : [];
  }
}

// The data of each event: its "data:" lines without the prefix and one following space,
// joined with "\n" and trimmed. Events without data give an empty text.
export class EventSplitter {
  private lines = new LineSplitter();
  private data: string[] = [];
  private any = false;

  push(chunk: string): string[] {
    return this.take(this.lines.push(chunk));
  }

  // The last, partial event, when the stream ends without a blank line after it.
  flush(): string[] {
    const out = this.take(this.lines.flush());
    if (this.any) out.push(this.finish());
    return out;
  }

  private take(lines: string[]): string[] {
    const out: string[] = [];
    for (const raw of lines) {
      const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
      if (line === '') {
        if (this.any) out.push(this.finish());
        continue;
      }
      this.any = true;
      if (!line.startsWith('data:')) continue;
      const rest = line.slice(5);
      this.data.push(rest.startsWith(' ') ? rest.slice(1) : rest);
    }
    return out;
  }

  private finish(): string {
    const text = this.data.join('\n').trim();
    this.data = [];
    this.any = false;
    return text;
  }
}

// Reads a body as UTF-8 text chunk by chunk. A body cut off mid-way ends the reading quietly;
// an abort of `signal`, or an error thrown by `onChunk`, is raised.
export async function readTextChunks(
  body: ReadableStream<Uint8Array>,
  onChunk: (text: string) => void,
  signal?: AbortSignal,
): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  try {
    for (;;) {
      let step: ReadableStreamReadResult<Uint8Array>;
      try {
        step = await reader.read();
      } catch (err) {
        if (signal?.aborted) throw err;
        break;
      }
      if (step.done) break;
      const text = decoder.decode(step.value, { stream: true });
      if (text) onChunk(text);
    }
    const tail = decoder.decode();
    if (tail) onChunk(tail);
  } catch (err) {
    // A reader that gives up (a failed event, a stop) closes the connection too.
    await reader.cancel().catch(() => undefined);
    throw err;
  } finally {
    reader.releaseLock();
  }
}
