// Turns the screen image that Xvfb keeps in its -fbdir folder (an XWD file) into a PNG, so a run
// without a display can still show what the windows drew. Usage: node xwd-to-png.mjs IN.xwd
// OUT.png, or xwdToPng(input, output) from the demo's tour.
import { readFileSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const table = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buffer) {
  let c = 0xffffffff;
  for (const byte of buffer) c = table[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

// The screen in an XWD file: its size and each pixel's value as the file stores it.
export function readScreen(input) {
  const file = readFileSync(input);
  const field = (index) => file.readUInt32BE(index * 4);
  const headerSize = field(0);
  const width = field(4);
  const height = field(5);
  const lsbFirst = field(7) === 0;
  const bitsPerPixel = field(11);
  const bytesPerLine = field(12);
  const colors = field(19);
  if (bitsPerPixel !== 32) throw new Error(`unsupported XWD depth: ${bitsPerPixel} bits per pixel`);
  const pixels = headerSize + colors * 12;
  const pixel = (x, y) => {
    const at = pixels + y * bytesPerLine + x * 4;
    return lsbFirst ? file.readUInt32LE(at) : file.readUInt32BE(at);
  };
  return { width, height, masks: [field(14), field(15), field(16)], pixel };
}

export function xwdToPng(input, output) {
  const { width, height, masks, pixel } = readScreen(input);
  const [redMask, greenMask, blueMask] = masks;
  const shiftOf = (mask) => (mask === 0 ? 0 : Math.log2(mask & -mask));
  const [redShift, greenShift, blueShift] = [shiftOf(redMask), shiftOf(greenMask), shiftOf(blueMask)];
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const out = y * (width * 3 + 1);
    rows[out] = 0; // no filter
    for (let x = 0; x < width; x++) {
      const value = pixel(x, y);
      rows[out + 1 + x * 3] = (value & redMask) >>> redShift;
      rows[out + 2 + x * 3] = (value & greenMask) >>> greenShift;
      rows[out + 3 + x * 3] = (value & blueMask) >>> blueShift;
    }
  }

  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // truecolour
  writeFileSync(
    output,
    Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk("IHDR", header),
      chunk("IDAT", deflateSync(rows)),
      chunk("IEND", Buffer.alloc(0)),
    ]),
  );
}

if (process.argv[1] === fileURLToPath(import.meta.url)) xwdToPng(process.argv[2], process.argv[3]);
