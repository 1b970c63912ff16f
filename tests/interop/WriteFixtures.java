// Writes TIFF fixtures with the JDK's built-in javax.imageio TIFF writer and a
// manifest stating, for every page, what was written and which bytes a reader
// must deliver for each strip or tile and for each scanline.
//
// Usage: java WriteFixtures <output folder>
//
// The expected bytes are not taken on trust from our own packing: every stored
// strip or tile is read back from the file and decompressed here, its image
// area must equal the packing of the source raster, and the JDK's own reader
// must return the source samples.  Padding of edge tiles is whatever the file
// holds.  A mismatch stops the program with a message and a non-zero status.
//
// Manifest: one line per page, space-separated key=value pairs; '#' starts a
// comment line.  Keys:
//   file page byteorder(II|MM) width length bits bitstag(1 when BitsPerSample
//   is stored) spp photometric compression planar predictor fillorder
//   extrasamples(comma list, "-" for none) tiled tilewidth tilelength
//   rowsperstrip scanline(bytes of one row) chunks chunkbytes(decoded size of
//   each strip or tile, comma list) chunkraw imageraw storedraw colormap
//   xres yres resunit
// chunkraw holds every strip or tile as a reader returns it, one after the
// other, 16-bit samples little-endian (the reader swaps big-endian data into
// machine order).  imageraw holds every row of the image the same way.
// storedraw ("-" unless a predictor is used) holds the strips as stored, before
// undoing horizontal differencing.  colormap ("-" unless palette) holds the
// ColorMap values as little-endian 16-bit numbers.
//
// A second manifest, rgba_manifest.txt, gives for every page the RGBA
// pixels that the RGBA conversion must produce (see writeRGBA).

import java.awt.Transparency;
import java.awt.color.ColorSpace;
import java.awt.image.BufferedImage;
import java.awt.image.ComponentColorModel;
import java.awt.image.DataBuffer;
import java.awt.image.IndexColorModel;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;

import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.metadata.IIOMetadataNode;
import javax.imageio.plugins.tiff.BaselineTIFFTagSet;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.stream.ImageInputStream;
import javax.imageio.stream.ImageOutputStream;

public final class WriteFixtures {

    static final int NONE = 1, LZW = 5, PACKBITS = 32773;

    // One page as requested from the writer.  rps 0 leaves RowsPerStrip to the
    // writer; tile 0 writes strips.
    record Page(String kind, int width, int length, int compression, int rps, int tile,
                int predictor, int fillOrder) {
        static Page strips(String kind, int w, int h, int comp, int rps) {
            return new Page(kind, w, h, comp, rps, 0, 1, 1);
        }
        static Page tiles(String kind, int w, int h, int comp, int tile) {
            return new Page(kind, w, h, comp, 0, tile, 1, 1);
        }
        Page withPredictor() { return new Page(kind, width, length, compression, rps, tile, 2, fillOrder); }
        Page withFillOrder2() { return new Page(kind, width, length, compression, rps, tile, predictor, 2); }
    }

    record Fixture(String name, boolean littleEndian, List<Page> pages) {}

    static final String[] KINDS = {
        "bilevel", "palette2", "grey8", "grey16", "palette4", "palette8", "rgb8", "rgb16", "rgba8"};

    static List<Fixture> fixtures() {
        List<Fixture> out = new ArrayList<>();
        int[] widths = {1, 7, 33};
        int[] rpsValues = {1, 3, 0, 1000};
        int[] comps = {NONE, PACKBITS, LZW};
        String[] compNames = {"none", "packbits", "lzw"};
        int n = 0;
        // Every kind with every compression, in strips; widths, rows per strip
        // and byte order vary from file to file.
        for (String kind : KINDS) {
            for (int c = 0; c < comps.length; c++, n++) {
                int w = widths[n % widths.length];
                int rps = rpsValues[n % rpsValues.length];
                boolean le = (n % 2) == 0;
                String name = String.format(Locale.ROOT, "%s_%s_w%d_rps%s_%s", kind, compNames[c], w,
                        rps == 0 ? "default" : Integer.toString(rps), le ? "le" : "be");
                out.add(new Fixture(name, le, List.of(Page.strips(kind, w, 13, comps[c], rps))));
            }
        }
        // Tiles: edge tiles on both axes, a single tile larger than the image,
        // and an image that is exactly two tiles wide.
        out.add(new Fixture("grey8_none_tile16_w33_le", true, List.of(Page.tiles("grey8", 33, 20, NONE, 16))));
        out.add(new Fixture("grey16_lzw_tile16_w33_be", false, List.of(Page.tiles("grey16", 33, 17, LZW, 16))));
        out.add(new Fixture("bilevel_packbits_tile32_w7_be", false, List.of(Page.tiles("bilevel", 7, 40, PACKBITS, 32))));
        out.add(new Fixture("rgb8_lzw_tile16_w32_le", true, List.of(Page.tiles("rgb8", 32, 18, LZW, 16))));
        out.add(new Fixture("rgba8_packbits_tile16_w20_be", false, List.of(Page.tiles("rgba8", 20, 16, PACKBITS, 16))));
        out.add(new Fixture("palette4_none_tile16_w17_be", false, List.of(Page.tiles("palette4", 17, 5, NONE, 16))));
        out.add(new Fixture("rgb16_none_tile16_w9_le", true, List.of(Page.tiles("rgb16", 9, 33, NONE, 16))));
        // One uncompressed strip larger than 8 KiB, of rows below and above
        // 8 KiB: a reader may split it into smaller strips.
        out.add(new Fixture("grey8_none_w33_h300_onestrip_le", true, List.of(Page.strips("grey8", 33, 300, NONE, 1000))));
        out.add(new Fixture("rgb8_none_w2800_h2_onestrip_be", false, List.of(Page.strips("rgb8", 2800, 2, NONE, 1000))));
        // Several pages, reached with TIFFReadDirectory.
        List<Page> mixed = List.of(
                Page.strips("grey8", 33, 13, NONE, 5),
                Page.strips("rgb8", 7, 9, LZW, 2),
                Page.tiles("palette8", 33, 17, PACKBITS, 16),
                Page.strips("bilevel", 33, 11, PACKBITS, 0));
        out.add(new Fixture("pages4_mixed_le", true, mixed));
        out.add(new Fixture("pages4_mixed_be", false, mixed));
        // Bit order reversed in the stored bytes (honoured by the writer only
        // without compression): a reader returns the bytes reversed back.
        out.add(new Fixture("bilevel_none_fillorder2_w33_le", true,
                List.of(Page.strips("bilevel", 33, 6, NONE, 4).withFillOrder2())));
        // Horizontal differencing (honoured by the writer only for 8-bit LZW).
        out.add(new Fixture("grey8_lzw_predictor2_w33_be", false,
                List.of(Page.strips("grey8", 33, 13, LZW, 4).withPredictor())));
        out.add(new Fixture("rgb8_lzw_predictor2_w7_le", true,
                List.of(Page.strips("rgb8", 7, 5, LZW, 0).withPredictor())));
        return out;
    }

    // ---- source images -------------------------------------------------

    // A small deterministic generator; runs of equal samples give PackBits and
    // LZW something to compress, the rest is noise.
    static final class Rng {
        long s;
        Rng(long seed) { s = seed * 6364136223846793005L + 1442695040888963407L; }
        int next(int bound) {
            s = s * 6364136223846793005L + 1442695040888963407L;
            return (int) ((s >>> 33) % bound);
        }
    }

    // The writer has no 4-bit grey: every palette below 8 bits, grey ramp or
    // not, is written as a palette.
    static IndexColorModel palette(int bits) {
        int n = 1 << bits;
        byte[] r = new byte[n], g = new byte[n], b = new byte[n];
        for (int i = 0; i < n; i++) {
            r[i] = (byte) (i * 37 + 11);
            g[i] = (byte) (255 - i * 13);
            b[i] = (byte) (i * i * 7 + 3);
        }
        return new IndexColorModel(bits, n, r, g, b);
    }

    static BufferedImage makeImage(Page p, long seed) {
        int w = p.width(), h = p.length();
        BufferedImage img;
        int max;
        switch (p.kind()) {
            case "bilevel" -> { img = new BufferedImage(w, h, BufferedImage.TYPE_BYTE_BINARY); max = 1; }
            case "palette2" -> { img = new BufferedImage(w, h, BufferedImage.TYPE_BYTE_BINARY, palette(2)); max = 3; }
            case "palette4" -> { img = new BufferedImage(w, h, BufferedImage.TYPE_BYTE_BINARY, palette(4)); max = 15; }
            case "grey8" -> { img = new BufferedImage(w, h, BufferedImage.TYPE_BYTE_GRAY); max = 255; }
            case "grey16" -> { img = new BufferedImage(w, h, BufferedImage.TYPE_USHORT_GRAY); max = 65535; }
            case "palette8" -> { img = new BufferedImage(w, h, BufferedImage.TYPE_BYTE_INDEXED, palette(8)); max = 255; }
            case "rgb8" -> { img = new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR); max = 255; }
            case "rgba8" -> { img = new BufferedImage(w, h, BufferedImage.TYPE_4BYTE_ABGR); max = 255; }
            case "rgb16" -> {
                ComponentColorModel cm = new ComponentColorModel(ColorSpace.getInstance(ColorSpace.CS_sRGB),
                        false, false, Transparency.OPAQUE, DataBuffer.TYPE_USHORT);
                img = new BufferedImage(cm, cm.createCompatibleWritableRaster(w, h), false, null);
                max = 65535;
            }
            default -> throw new IllegalArgumentException(p.kind());
        }
        WritableRaster ras = img.getRaster();
        Rng rng = new Rng(seed);
        int bands = ras.getNumBands();
        int[] prev = new int[bands];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                boolean run = rng.next(3) != 0 && x > 0;
                for (int b = 0; b < bands; b++) {
                    int v = run ? prev[b] : rng.next(max + 1);
                    ras.setSample(x, y, b, v);
                    prev[b] = v;
                }
            }
        }
        return img;
    }

    // ---- writing ---------------------------------------------------------

    static void write(File file, boolean littleEndian, List<Page> pages, List<BufferedImage> images)
            throws IOException {
        ImageWriter writer = ImageIO.getImageWritersByFormatName("tiff").next();
        Files.deleteIfExists(file.toPath());
        try (ImageOutputStream ios = ImageIO.createImageOutputStream(file)) {
            writer.setOutput(ios);
            ImageWriteParam first = param(writer, pages.get(0));
            IIOMetadata stream = writer.getDefaultStreamMetadata(first);
            String fmt = stream.getNativeMetadataFormatName();
            IIOMetadataNode root = new IIOMetadataNode(fmt);
            IIOMetadataNode order = new IIOMetadataNode("ByteOrder");
            order.setAttribute("value", littleEndian ? "LITTLE_ENDIAN" : "BIG_ENDIAN");
            root.appendChild(order);
            stream.setFromTree(fmt, root);
            writer.prepareWriteSequence(stream);
            for (int i = 0; i < pages.size(); i++) {
                Page p = pages.get(i);
                BufferedImage img = images.get(i);
                ImageWriteParam param = param(writer, p);
                IIOMetadata md = writer.getDefaultImageMetadata(new ImageTypeSpecifier(img), param);
                TIFFDirectory dir = TIFFDirectory.createFromMetadata(md);
                BaselineTIFFTagSet base = BaselineTIFFTagSet.getInstance();
                if (p.rps() > 0)
                    dir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_ROWS_PER_STRIP), p.rps()));
                if (p.predictor() != 1)
                    dir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_PREDICTOR), p.predictor()));
                if (p.fillOrder() != 1)
                    dir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_FILL_ORDER), p.fillOrder()));
                writer.writeToSequence(new IIOImage(img, null, dir.getAsMetadata()), param);
            }
            writer.endWriteSequence();
        }
        writer.dispose();
    }

    static ImageWriteParam param(ImageWriter writer, Page p) {
        ImageWriteParam param = writer.getDefaultWriteParam();
        if (p.compression() == NONE) {
            param.setCompressionMode(ImageWriteParam.MODE_DISABLED);
        } else {
            param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
            param.setCompressionType(p.compression() == LZW ? "LZW" : "PackBits");
        }
        if (p.tile() > 0) {
            param.setTilingMode(ImageWriteParam.MODE_EXPLICIT);
            param.setTiling(p.tile(), p.tile(), 0, 0);
        }
        return param;
    }

    // ---- reading the file back ---------------------------------------------

    static final class Fail extends RuntimeException {
        private static final long serialVersionUID = 1L;
        Fail(String msg) { super(msg); }
    }

    static void check(boolean ok, String what, Object... args) {
        if (!ok)
            throw new Fail(String.format(Locale.ROOT, what, args));
    }

    static long[] longs(TIFFDirectory d, int tag) {
        TIFFField f = d.getTIFFField(tag);
        if (f == null)
            return null;
        long[] v = new long[f.getCount()];
        for (int i = 0; i < v.length; i++)
            v[i] = f.getAsLong(i);
        return v;
    }

    static long one(TIFFDirectory d, int tag, long dflt) {
        long[] v = longs(d, tag);
        return v == null ? dflt : v[0];
    }

    static double rational(TIFFDirectory d, int tag) {
        TIFFField f = d.getTIFFField(tag);
        return f == null ? -1 : f.getAsDouble(0);
    }

    static byte[] packBitsDecode(byte[] in, int want) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        int i = 0;
        while (i < in.length && out.size() < want) {
            int n = in[i++];
            if (n >= 0) {
                check(i + n + 1 <= in.length, "PackBits literal runs past the data");
                out.write(in, i, n + 1);
                i += n + 1;
            } else if (n != -128) {
                check(i < in.length, "PackBits run without its byte");
                for (int k = 0; k < 1 - n; k++)
                    out.write(in[i]);
                i++;
            }
        }
        return out.toByteArray();
    }

    // Code-length switch one code early, MSB-first codes, 256 = clear, 257 = end.
    static byte[] lzwDecode(byte[] in, int want) {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[][] table = new byte[4096][];
        for (int i = 0; i < 256; i++)
            table[i] = new byte[] {(byte) i};
        int next = 258, width = 9;
        long bitPos = 0, totalBits = (long) in.length * 8;
        byte[] prev = null;
        while (bitPos + width <= totalBits) {
            int code = 0;
            for (int k = 0; k < width; k++, bitPos++)
                code = (code << 1) | ((in[(int) (bitPos >>> 3)] >> (7 - (int) (bitPos & 7))) & 1);
            if (code == 257)
                break;
            if (code == 256) {
                next = 258;
                width = 9;
                prev = null;
                continue;
            }
            byte[] entry;
            if (code < next && table[code] != null) {
                entry = table[code];
            } else {
                check(code == next && prev != null, "LZW code %d out of sequence", code);
                entry = Arrays.copyOf(prev, prev.length + 1);
                entry[prev.length] = prev[0];
            }
            out.write(entry, 0, entry.length);
            if (prev != null && next < 4096) {
                byte[] add = Arrays.copyOf(prev, prev.length + 1);
                add[prev.length] = entry[0];
                table[next++] = add;
            }
            prev = entry;
            if (next + 1 >= (1 << width) && width < 12)
                width++;
        }
        check(out.size() >= want || want == 0, "LZW data ends after %d of %d bytes", out.size(), want);
        return out.toByteArray();
    }

    static byte reverse(byte b) {
        return (byte) (Integer.reverse(b & 0xff) >>> 24);
    }

    // Rows of the source raster packed as stored: samples interleaved, MSB-first
    // below 8 bits, each row padded to a byte, 16-bit samples in the given order.
    static byte[] packRows(Raster ras, int x0, int y0, int cols, int rows, int bits, boolean littleEndian) {
        int bands = ras.getNumBands();
        int rowBytes = (cols * bands * bits + 7) / 8;
        byte[] out = new byte[rowBytes * rows];
        for (int r = 0; r < rows; r++) {
            int bit = 0;
            int base = r * rowBytes;
            for (int c = 0; c < cols; c++) {
                for (int b = 0; b < bands; b++) {
                    int v = ras.getSample(x0 + c, y0 + r, b);
                    if (bits == 16) {
                        int at = base + bit / 8;
                        out[at + (littleEndian ? 0 : 1)] = (byte) v;
                        out[at + (littleEndian ? 1 : 0)] = (byte) (v >> 8);
                    } else if (bits == 8) {
                        out[base + bit / 8] = (byte) v;
                    } else {
                        int shift = 8 - bits - (bit & 7);
                        out[base + bit / 8] |= (byte) (v << shift);
                    }
                    bit += bits;
                }
            }
        }
        return out;
    }

    static void swap16(byte[] b) {
        for (int i = 0; i + 1 < b.length; i += 2) {
            byte t = b[i];
            b[i] = b[i + 1];
            b[i + 1] = t;
        }
    }

    // Undo horizontal differencing of 8-bit samples, row by row.
    static byte[] undifference(byte[] d, int rowBytes, int spp) {
        byte[] out = d.clone();
        for (int row = 0; row + rowBytes <= out.length; row += rowBytes)
            for (int i = row + spp; i < row + rowBytes; i++)
                out[i] = (byte) (out[i] + out[i - spp]);
        return out;
    }

    static void writeFile(File dir, String name, byte[] data) throws IOException {
        Files.write(new File(dir, name).toPath(), data);
    }

    static String join(long[] v) {
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < v.length; i++)
            sb.append(i == 0 ? "" : ",").append(v[i]);
        return sb.length() == 0 ? "-" : sb.toString();
    }

    // Reads the written file back, checks it against the source images and
    // writes the companion files; returns the manifest lines.
    static List<String> verify(File dir, Fixture fx, List<BufferedImage> images) throws IOException {
        File file = new File(dir, fx.name() + ".tif");
        byte[] bytes = Files.readAllBytes(file.toPath());
        boolean le = bytes[0] == 'I';
        check(bytes.length > 8 && (le ? bytes[1] == 'I' : bytes[0] == 'M' && bytes[1] == 'M'), "bad header");
        check(le == fx.littleEndian(), "byte order %s written, %s requested", le ? "II" : "MM",
                fx.littleEndian() ? "II" : "MM");
        List<String> lines = new ArrayList<>();
        ImageReader reader = ImageIO.getImageReadersByFormatName("tiff").next();
        try (ImageInputStream iis = ImageIO.createImageInputStream(file)) {
            reader.setInput(iis);
            int pages = reader.getNumImages(true);
            check(pages == fx.pages().size(), "%d pages read back, %d written", pages, fx.pages().size());
            for (int pg = 0; pg < pages; pg++) {
                Page p = fx.pages().get(pg);
                Raster src = images.get(pg).getRaster();
                TIFFDirectory d = TIFFDirectory.createFromMetadata(reader.getImageMetadata(pg));
                int width = (int) one(d, BaselineTIFFTagSet.TAG_IMAGE_WIDTH, -1);
                int length = (int) one(d, BaselineTIFFTagSet.TAG_IMAGE_LENGTH, -1);
                long[] bitsArr = longs(d, BaselineTIFFTagSet.TAG_BITS_PER_SAMPLE);
                int bits = bitsArr == null ? 1 : (int) bitsArr[0];
                int spp = (int) one(d, BaselineTIFFTagSet.TAG_SAMPLES_PER_PIXEL, 1);
                int photometric = (int) one(d, BaselineTIFFTagSet.TAG_PHOTOMETRIC_INTERPRETATION, -1);
                int compression = (int) one(d, BaselineTIFFTagSet.TAG_COMPRESSION, 1);
                int planar = (int) one(d, BaselineTIFFTagSet.TAG_PLANAR_CONFIGURATION, 1);
                int predictor = (int) one(d, BaselineTIFFTagSet.TAG_PREDICTOR, 1);
                int fillOrder = (int) one(d, BaselineTIFFTagSet.TAG_FILL_ORDER, 1);
                long[] extra = longs(d, BaselineTIFFTagSet.TAG_EXTRA_SAMPLES);
                boolean tiled = d.getTIFFField(BaselineTIFFTagSet.TAG_TILE_WIDTH) != null;
                int tw = tiled ? (int) one(d, BaselineTIFFTagSet.TAG_TILE_WIDTH, -1) : width;
                int tl = tiled ? (int) one(d, BaselineTIFFTagSet.TAG_TILE_LENGTH, -1)
                               : (int) Math.min(one(d, BaselineTIFFTagSet.TAG_ROWS_PER_STRIP, 0xFFFFFFFFL), length);
                long[] offsets = longs(d, tiled ? BaselineTIFFTagSet.TAG_TILE_OFFSETS : BaselineTIFFTagSet.TAG_STRIP_OFFSETS);
                long[] counts = longs(d, tiled ? BaselineTIFFTagSet.TAG_TILE_BYTE_COUNTS : BaselineTIFFTagSet.TAG_STRIP_BYTE_COUNTS);
                String where = fx.name() + " page " + pg;

                // What was requested must be what was written.
                check(width == p.width() && length == p.length(), "%s: %dx%d written", where, width, length);
                check(spp == src.getNumBands(), "%s: %d samples per pixel written", where, spp);
                check(bits == src.getSampleModel().getSampleSize(0), "%s: %d bits written", where, bits);
                check(compression == p.compression(), "%s: compression %d written", where, compression);
                check(planar == 1, "%s: planar configuration %d written", where, planar);
                check(predictor == p.predictor(), "%s: predictor %d written", where, predictor);
                check(fillOrder == p.fillOrder(), "%s: fill order %d written", where, fillOrder);
                check(tiled == (p.tile() > 0), "%s: tiling differs", where);
                check(!tiled || (tw == p.tile() && tl == p.tile()), "%s: tiles %dx%d written", where, tw, tl);
                check(tiled || p.rps() == 0 || tl == Math.min(p.rps(), length), "%s: %d rows per strip", where, tl);
                int expectPhotometric = switch (p.kind()) {
                    case "bilevel", "grey8", "grey16" -> 1;
                    case "palette2", "palette4", "palette8" -> 3;
                    default -> 2;
                };
                check(photometric == expectPhotometric, "%s: photometric %d written", where, photometric);

                int across = (width + tw - 1) / tw, down = (length + tl - 1) / tl;
                int chunks = across * down;
                check(offsets != null && counts != null && offsets.length == chunks && counts.length == chunks,
                        "%s: %d offsets for %d chunks", where, offsets == null ? -1 : offsets.length, chunks);
                int rowBytes = (tw * spp * bits + 7) / 8;
                int scanline = (width * spp * bits + 7) / 8;

                // The JDK reader must see our samples.
                BufferedImage decoded = reader.read(pg);
                Raster back = decoded.getRaster();
                for (int y = 0; y < length; y++)
                    for (int x = 0; x < width; x++)
                        for (int b = 0; b < spp; b++)
                            check(back.getSample(x, y, b) == src.getSample(x, y, b),
                                    "%s: JDK reader gives %d at (%d,%d,%d), source %d", where,
                                    back.getSample(x, y, b), x, y, b, src.getSample(x, y, b));

                // Decompress every stored chunk; its image area must be the
                // packing of the source.
                ByteArrayOutputStream chunkRaw = new ByteArrayOutputStream();
                ByteArrayOutputStream storedRaw = new ByteArrayOutputStream();
                long[] chunkBytes = new long[chunks];
                for (int c = 0; c < chunks; c++) {
                    int cx = (c % across) * tw, cy = (c / across) * tl;
                    int rows = tiled ? tl : Math.min(tl, length - cy);
                    int want = rows * rowBytes;
                    check(offsets[c] + counts[c] <= bytes.length, "%s: chunk %d past the end of the file", where, c);
                    byte[] stored = Arrays.copyOfRange(bytes, (int) offsets[c], (int) (offsets[c] + counts[c]));
                    if (fillOrder == 2)
                        for (int i = 0; i < stored.length; i++)
                            stored[i] = reverse(stored[i]);
                    byte[] dec = switch (compression) {
                        case NONE -> stored;
                        case PACKBITS -> packBitsDecode(stored, want);
                        default -> lzwDecode(stored, want);
                    };
                    check(dec.length >= want, "%s: chunk %d decodes to %d bytes, %d expected", where, c, dec.length, want);
                    dec = Arrays.copyOf(dec, want);
                    byte[] asStored = dec;
                    if (predictor == 2)
                        dec = undifference(dec, rowBytes, spp);
                    int cols = Math.min(tw, width - cx), imgRows = Math.min(rows, length - cy);
                    byte[] packed = packRows(src, cx, cy, cols, imgRows, bits, le);
                    int colBytes = (cols * spp * bits + 7) / 8;
                    for (int r = 0; r < imgRows; r++) {
                        byte[] got = Arrays.copyOfRange(dec, r * rowBytes, r * rowBytes + colBytes);
                        byte[] exp = Arrays.copyOfRange(packed, r * colBytes, (r + 1) * colBytes);
                        // A row's last byte may hold pad bits that are not image.
                        int padBits = (colBytes * 8 - cols * spp * bits);
                        if (padBits > 0 && colBytes > 0) {
                            got[colBytes - 1] &= (byte) (0xff << padBits);
                        }
                        check(Arrays.equals(got, exp), "%s: chunk %d row %d differs from the source", where, c, r);
                    }
                    if (bits == 16 && !le) {
                        dec = dec.clone();
                        swap16(dec);
                        asStored = asStored.clone();
                        swap16(asStored);
                    }
                    chunkRaw.write(dec);
                    storedRaw.write(asStored);
                    chunkBytes[c] = want;
                }
                byte[] image = packRows(src, 0, 0, width, length, bits, true);
                if (!tiled)
                    check(Arrays.equals(image, chunkRaw.toByteArray()), "%s: strips differ from the rows", where);

                String stem = fx.name() + ".p" + pg;
                writeFile(dir, stem + ".chunks.raw", chunkRaw.toByteArray());
                writeFile(dir, stem + ".image.raw", image);
                String storedName = "-";
                if (predictor != 1) {
                    storedName = stem + ".stored.raw";
                    writeFile(dir, storedName, storedRaw.toByteArray());
                }
                String cmapName = "-";
                long[] cmap = longs(d, BaselineTIFFTagSet.TAG_COLOR_MAP);
                if (photometric == 3) {
                    check(cmap != null && cmap.length == 3 << bits, "%s: colour map of %d values", where,
                            cmap == null ? -1 : cmap.length);
                    IndexColorModel icm = (IndexColorModel) images.get(pg).getColorModel();
                    for (int i = 0; i < icm.getMapSize(); i++)
                        check((cmap[i] >> 8) == icm.getRed(i) && (cmap[(1 << bits) + i] >> 8) == icm.getGreen(i)
                                && (cmap[(2 << bits) + i] >> 8) == icm.getBlue(i),
                                "%s: colour map entry %d differs", where, i);
                    byte[] cm = new byte[cmap.length * 2];
                    for (int i = 0; i < cmap.length; i++) {
                        cm[2 * i] = (byte) cmap[i];
                        cm[2 * i + 1] = (byte) (cmap[i] >> 8);
                    }
                    cmapName = stem + ".cmap.raw";
                    writeFile(dir, cmapName, cm);
                }
                StringBuilder sb = new StringBuilder();
                sb.append("file=").append(file.getName()).append(" page=").append(pg)
                  .append(" byteorder=").append(le ? "II" : "MM")
                  .append(" width=").append(width).append(" length=").append(length)
                  .append(" bits=").append(bits).append(" bitstag=").append(bitsArr == null ? 0 : 1)
                  .append(" spp=").append(spp).append(" photometric=").append(photometric)
                  .append(" compression=").append(compression).append(" planar=").append(planar)
                  .append(" predictor=").append(predictor).append(" fillorder=").append(fillOrder)
                  .append(" extrasamples=").append(extra == null ? "-" : join(extra))
                  .append(" tiled=").append(tiled ? 1 : 0)
                  .append(" tilewidth=").append(tiled ? tw : 0).append(" tilelength=").append(tiled ? tl : 0)
                  .append(" rowsperstrip=").append(tiled ? 0 : one(d, BaselineTIFFTagSet.TAG_ROWS_PER_STRIP, 0xFFFFFFFFL))
                  .append(" scanline=").append(scanline)
                  .append(" chunks=").append(chunks).append(" chunkbytes=").append(join(chunkBytes))
                  .append(" chunkraw=").append(stem).append(".chunks.raw")
                  .append(" imageraw=").append(stem).append(".image.raw")
                  .append(" storedraw=").append(storedName).append(" colormap=").append(cmapName)
                  .append(String.format(Locale.ROOT, " xres=%s yres=%s resunit=%d",
                          fmtNum(rational(d, BaselineTIFFTagSet.TAG_X_RESOLUTION)),
                          fmtNum(rational(d, BaselineTIFFTagSet.TAG_Y_RESOLUTION)),
                          one(d, BaselineTIFFTagSet.TAG_RESOLUTION_UNIT, 2)));
                lines.add(sb.toString());

                String rgbaName = stem + ".rgba.raw";
                String source = writeRGBA(new File(dir, rgbaName), decoded, p.kind(), extra, where);
                rgbaLines.add("file=" + file.getName() + " page=" + pg + " width=" + width + " length=" + length
                        + " kind=" + p.kind() + " rgba=" + rgbaName + " source=" + source);
            }
        }
        reader.dispose();
        return lines;
    }

    // ---- RGBA pixels ---------------------------------------------------------

    // Lines of rgba_manifest.txt, one per page: the packed RGBA pixels a
    // reader's RGBA conversion must give, top row first, in <stem>.rgba.raw
    // (32-bit little-endian, red in bits 0-7, green 8-15, blue 16-23,
    // alpha 24-31).  source=jdk: the JDK's own conversion of the decoded
    // image (colour-indexed and 8-bit sRGB images, where it equals the
    // RGBA rules); source=samples: computed here from the JDK's decoded
    // samples by those rules (grey, whose JDK conversion adds a gamma;
    // 16-bit samples; alpha).
    static final List<String> rgbaLines = new ArrayList<>();

    static int pack(int r, int g, int b, int a) {
        return r | g << 8 | b << 16 | a << 24;
    }

    static String writeRGBA(File out, BufferedImage img, String kind, long[] extra, String where) throws IOException {
        int w = img.getWidth(), h = img.getHeight();
        Raster r = img.getRaster();
        java.awt.image.ColorModel cm = img.getColorModel();
        int[] px = new int[w * h];
        String source = "samples";
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int v;
                switch (kind) {
                    case "bilevel", "palette2", "palette4", "palette8", "rgb8" -> {
                        check(cm instanceof IndexColorModel || (cm.getColorSpace().isCS_sRGB() && !cm.hasAlpha()
                                && cm.getComponentSize(0) == 8), "%s: no exact JDK colour conversion", where);
                        int argb = img.getRGB(x, y);
                        v = pack((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, argb >>> 24);
                        source = "jdk";
                    }
                    case "grey8" -> v = pack(r.getSample(x, y, 0), r.getSample(x, y, 0), r.getSample(x, y, 0), 255);
                    case "grey16" -> {
                        int g = r.getSample(x, y, 0) >> 8;
                        v = pack(g, g, g, 255);
                    }
                    case "rgb16" -> v = pack(r.getSample(x, y, 0) >> 8, r.getSample(x, y, 1) >> 8,
                            r.getSample(x, y, 2) >> 8, 255);
                    case "rgba8" -> {
                        int a = r.getSample(x, y, 3);
                        int kindOfAlpha = extra == null ? 1 : (int) extra[0] == 0 ? 1 : (int) extra[0];
                        if (kindOfAlpha == 2)
                            v = pack(r.getSample(x, y, 0) * a / 255, r.getSample(x, y, 1) * a / 255,
                                    r.getSample(x, y, 2) * a / 255, a);
                        else
                            v = pack(r.getSample(x, y, 0), r.getSample(x, y, 1), r.getSample(x, y, 2), a);
                    }
                    default -> throw new Fail(where + ": no RGBA rule for " + kind);
                }
                px[y * w + x] = v;
            }
        }
        byte[] bytes = new byte[px.length * 4];
        for (int i = 0; i < px.length; i++)
            for (int k = 0; k < 4; k++)
                bytes[4 * i + k] = (byte) (px[i] >> (8 * k));
        Files.write(out.toPath(), bytes);
        return source;
    }

    static String fmtNum(double v) {
        return v == (long) v ? Long.toString((long) v) : Double.toString(v);
    }

    public static void main(String[] args) throws IOException {
        if (args.length != 1) {
            System.err.println("usage: java WriteFixtures <output folder>");
            System.exit(2);
        }
        File dir = new File(args[0]);
        Files.createDirectories(dir.toPath());
        Files.deleteIfExists(new File(dir, "manifest.txt").toPath());
        Files.deleteIfExists(new File(dir, "rgba_manifest.txt").toPath());
        List<String> manifest = new ArrayList<>();
        manifest.add("# TIFF files written by the JDK's javax.imageio TIFF plugin (WriteFixtures.java)");
        long seed = 1;
        try {
            for (Fixture fx : fixtures()) {
                List<BufferedImage> images = new ArrayList<>();
                for (Page p : fx.pages())
                    images.add(makeImage(p, seed++));
                write(new File(dir, fx.name() + ".tif"), fx.littleEndian(), fx.pages(), images);
                manifest.addAll(verify(dir, fx, images));
            }
        } catch (Fail f) {
            System.err.println("WriteFixtures: " + f.getMessage());
            System.exit(1);
        }
        try (PrintWriter pw = new PrintWriter(new File(dir, "rgba_manifest.txt"), StandardCharsets.US_ASCII)) {
            pw.println("# RGBA pixels of the pages in manifest.txt (WriteFixtures.java)");
            for (String line : rgbaLines)
                pw.println(line);
        }
        // Written last, so a build that stopped half-way leaves no manifest.
        File out = new File(dir, "manifest.txt");
        try (PrintWriter pw = new PrintWriter(out, StandardCharsets.US_ASCII)) {
            for (String line : manifest)
                pw.println(line);
        }
    }
}
