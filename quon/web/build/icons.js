// Draws the page's icons (a ring with a play head, the looper's own picture) and encodes them as PNG and ICO,
// so that no image file has to be kept in the repository.
import { deflateSync } from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "ascii");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    rows[y * (size * 4 + 1)] = 0;
    rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const background = [0xff, 0xff, 0xff];
const ring = [0x1d, 0x1f, 0x24];
const head = [0xe8, 0x6a, 0x33];

// Coverage of a shape by its signed distance, antialiased over one pixel.
const cover = (distance) => Math.min(1, Math.max(0, 0.5 - distance));

export function drawIcon(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const centre = size / 2;
  const ringRadius = size * 0.33;
  const ringHalfWidth = Math.max(1, size * 0.07);
  const headX = centre + ringRadius * Math.cos(-Math.PI / 4);
  const headY = centre + ringRadius * Math.sin(-Math.PI / 4);
  const headRadius = Math.max(1.2, size * 0.11);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const px = x + 0.5;
      const py = y + 0.5;
      const ringCover = cover(Math.abs(Math.hypot(px - centre, py - centre) - ringRadius) - ringHalfWidth);
      const headCover = cover(Math.hypot(px - headX, py - headY) - headRadius);
      const o = (y * size + x) * 4;
      for (let c = 0; c < 3; c++) {
        const withRing = background[c] + (ring[c] - background[c]) * ringCover;
        rgba[o + c] = Math.round(withRing + (head[c] - withRing) * headCover);
      }
      rgba[o + 3] = 0xff;
    }
  }
  return encodePng(size, rgba);
}

// An ICO holding PNG images, which every browser in use reads.
export function encodeIco(sizes) {
  const images = sizes.map(drawIcon);
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach((image, i) => {
    const entry = 6 + 16 * i;
    header[entry] = sizes[i] >= 256 ? 0 : sizes[i];
    header[entry + 1] = sizes[i] >= 256 ? 0 : sizes[i];
    header.writeUInt16LE(1, entry + 4);
    header.writeUInt16LE(32, entry + 6);
    header.writeUInt32LE(image.length, entry + 8);
    header.writeUInt32LE(offset, entry + 12);
    offset += image.length;
  });
  return Buffer.concat([header, ...images]);
}

// File name → pixel size of every square PNG icon the page and its manifests name.
export const pngIcons = {
  "android-icon-36x36.png": 36,
  "android-icon-48x48.png": 48,
  "android-icon-72x72.png": 72,
  "android-icon-96x96.png": 96,
  "android-icon-144x144.png": 144,
  "android-icon-192x192.png": 192,
  "apple-icon-57x57.png": 57,
  "apple-icon-60x60.png": 60,
  "apple-icon-72x72.png": 72,
  "apple-icon-76x76.png": 76,
  "apple-icon-114x114.png": 114,
  "apple-icon-120x120.png": 120,
  "apple-icon-144x144.png": 144,
  "apple-icon-152x152.png": 152,
  "apple-icon-180x180.png": 180,
  "apple-icon-precomposed.png": 192,
  "apple-icon.png": 192,
  "favicon-16x16.png": 16,
  "favicon-32x32.png": 32,
  "favicon-96x96.png": 96,
  "ms-icon-70x70.png": 70,
  "ms-icon-144x144.png": 144,
  "ms-icon-150x150.png": 150,
  "ms-icon-310x310.png": 310,
};
