// Writes bilevel TIFF fixtures in the CCITT schemes with the JDK's built-in
// javax.imageio TIFF writer ("CCITT RLE", "CCITT T.4" with its T4Options
// variants, "CCITT T.6"), and for each file the samples a reader must
// deliver, so that a decoder can be checked against the source image.
//
// Usage: java WriteFaxFixtures <output folder>
//
// Per file NAME.tif the folder gets NAME.bits: the image's rows packed one
// bit per pixel, first pixel in the top bit, each row padded to a byte with
// 0 bits, as the samples of the file's PhotometricInterpretation (the
// writer's choice, read back from the file): with WhiteIsZero a black pixel
// is 1, with BlackIsZero a white pixel is 1.  The expected bits come from
// the source raster only; the JDK's own reader is never consulted (it
// misreads some rows with a colour change at every pixel).
//
// fax_manifest.txt, written last, has one line per file of key=value pairs:
//   file width length compression t4options fillorder byteorder(II|MM)
//   tiled tilewidth tilelength rowsperstrip photometric content
// Rows that start black and change colour at every pixel are not written in
// the RLE scheme: the JDK's RLE writer fails on them.

import java.awt.image.BufferedImage;
import java.awt.image.WritableRaster;
import java.io.File;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Random;

import javax.imageio.IIOImage;
import javax.imageio.ImageIO;
import javax.imageio.ImageTypeSpecifier;
import javax.imageio.ImageWriteParam;
import javax.imageio.ImageWriter;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.metadata.IIOMetadataNode;
import javax.imageio.plugins.tiff.BaselineTIFFTagSet;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.plugins.tiff.TIFFTag;
import javax.imageio.stream.ImageInputStream;
import javax.imageio.stream.ImageOutputStream;

public final class WriteFaxFixtures {

    static final int RLE = 2, T4 = 3, T6 = 4;

    record Spec(String content, int width, int length, int compression, int t4options, int fillOrder,
                boolean littleEndian, int rps, int tile) {
        String name() {
            String comp = compression == RLE ? "rle" : compression == T4 ? "t4o" + t4options : "t6";
            String layout = tile > 0 ? "tile" + tile : "rps" + rps;
            return String.format(Locale.ROOT, "fax_%s_%s_w%d_fo%d_%s_%s", comp, content, width, fillOrder,
                                 littleEndian ? "le" : "be", layout);
        }
    }

    static final String[] CONTENTS = {"text", "noise", "white", "black", "startblack", "alternate"};
    static final int[] WIDTHS = {1, 7, 8, 33, 1728, 2481};

    static List<Spec> specs() {
        List<Spec> out = new ArrayList<>();
        int[][] schemes = {{RLE, 0}, {T4, 0}, {T4, 1}, {T4, 4}, {T4, 5}, {T6, 0}};
        int n = 0;
        for (int[] s : schemes) {
            for (int w : WIDTHS) {
                for (String c : CONTENTS) {
                    // Colour changes at every pixel from a black first pixel
                    // break the JDK's RLE writer.
                    if (s[0] == RLE && c.equals("alternate"))
                        continue;
                    int length = w > 1000 ? 40 : 23;
                    int fill = (n % 3 == 2) ? 2 : 1;
                    boolean le = (n % 2) == 0;
                    int[] rpsChoices = {1, 5, 8, length};
                    int rps = rpsChoices[n % rpsChoices.length];
                    // Tiles (edges of 16) for every fifth file that is wide enough
                    // to show more than one tile across.
                    int tile = (n % 5 == 4 && w >= 33) ? (w > 1000 ? 256 : 16) : 0;
                    out.add(new Spec(c, w, length, s[0], s[1], fill, le, rps, tile));
                    n++;
                }
            }
        }
        return out;
    }

    // Black pixels are raster value 0 of TYPE_BYTE_BINARY (index 0 black).
    static BufferedImage image(Spec s) {
        BufferedImage img = new BufferedImage(s.width(), s.length(), BufferedImage.TYPE_BYTE_BINARY);
        WritableRaster r = img.getRaster();
        Random rng = new Random(s.name().hashCode());
        for (int y = 0; y < s.length(); y++) {
            for (int x = 0; x < s.width(); x++) {
                boolean black;
                switch (s.content()) {
                    case "text":
                        black = (y % 17) < 12 && ((x / 3 + y / 2) % 7 < 3) && ((x / 11 + y / 17) % 5 != 0);
                        break;
                    case "noise":
                        black = rng.nextBoolean();
                        break;
                    case "white":
                        black = false;
                        break;
                    case "black":
                        black = true;
                        break;
                    case "startblack":
                        // black first pixel, then runs of growing lengths
                        black = x == 0 || ((x + y) / (2 + y % 9)) % 2 == 1;
                        break;
                    default: // alternate: a colour change at every pixel, from white
                        black = (x % 2) == 1;
                        break;
                }
                r.setSample(x, y, 0, black ? 0 : 1);
            }
        }
        return img;
    }

    static void write(File file, Spec s, BufferedImage img) throws IOException {
        ImageWriter writer = ImageIO.getImageWritersByFormatName("tiff").next();
        Files.deleteIfExists(file.toPath());
        try (ImageOutputStream ios = ImageIO.createImageOutputStream(file)) {
            writer.setOutput(ios);
            ImageWriteParam param = writer.getDefaultWriteParam();
            param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
            param.setCompressionType(s.compression() == RLE ? "CCITT RLE" : s.compression() == T4 ? "CCITT T.4"
                                                                                                 : "CCITT T.6");
            if (s.tile() > 0) {
                param.setTilingMode(ImageWriteParam.MODE_EXPLICIT);
                param.setTiling(s.tile(), s.tile(), 0, 0);
            }
            IIOMetadata stream = writer.getDefaultStreamMetadata(param);
            String fmt = stream.getNativeMetadataFormatName();
            IIOMetadataNode root = new IIOMetadataNode(fmt);
            IIOMetadataNode order = new IIOMetadataNode("ByteOrder");
            order.setAttribute("value", s.littleEndian() ? "LITTLE_ENDIAN" : "BIG_ENDIAN");
            root.appendChild(order);
            stream.setFromTree(fmt, root);

            IIOMetadata md = writer.getDefaultImageMetadata(new ImageTypeSpecifier(img), param);
            TIFFDirectory dir = TIFFDirectory.createFromMetadata(md);
            BaselineTIFFTagSet base = BaselineTIFFTagSet.getInstance();
            if (s.tile() == 0)
                dir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_ROWS_PER_STRIP), s.rps()));
            if (s.fillOrder() != 1)
                dir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_FILL_ORDER), s.fillOrder()));
            if (s.compression() == T4)
                dir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_T4_OPTIONS), TIFFTag.TIFF_LONG,
                                               1, new long[] {s.t4options()}));
            writer.write(stream, new IIOImage(img, null, dir.getAsMetadata()), param);
        }
        writer.dispose();
    }


    // The tags the writer put in the file, read back from its directory.
    static long tag(File file, int number, long dflt) throws IOException {
        try (ImageInputStream in = ImageIO.createImageInputStream(file)) {
            javax.imageio.ImageReader reader = ImageIO.getImageReaders(in).next();
            reader.setInput(in);
            TIFFDirectory d = TIFFDirectory.createFromMetadata(reader.getImageMetadata(0));
            reader.dispose();
            TIFFField f = d.getTIFFField(number);
            return f == null ? dflt : f.getAsLong(0);
        }
    }

    static void check(boolean ok, String what, Object... args) {
        if (!ok) {
            System.err.println(String.format(Locale.ROOT, what, args));
            System.exit(1);
        }
    }

    public static void main(String[] args) throws IOException {
        File dir = new File(args[0]);
        dir.mkdirs();
        StringBuilder manifest = new StringBuilder();
        manifest.append("# CCITT fixtures written by WriteFaxFixtures.java\n");
        for (Spec s : specs()) {
            BufferedImage img = image(s);
            File file = new File(dir, s.name() + ".tif");
            write(file, s, img);

            long compression = tag(file, BaselineTIFFTagSet.TAG_COMPRESSION, 1);
            long photometric = tag(file, BaselineTIFFTagSet.TAG_PHOTOMETRIC_INTERPRETATION, -1);
            long fillOrder = tag(file, BaselineTIFFTagSet.TAG_FILL_ORDER, 1);
            long t4 = tag(file, BaselineTIFFTagSet.TAG_T4_OPTIONS, 0);
            check(compression == s.compression(), "%s: compression %d written", s.name(), compression);
            check(photometric == 0 || photometric == 1, "%s: photometric %d", s.name(), photometric);
            check(fillOrder == s.fillOrder(), "%s: fill order %d written", s.name(), fillOrder);
            check(s.compression() != T4 || t4 == s.t4options(), "%s: T4Options %d written", s.name(), t4);
            boolean tiled = tag(file, BaselineTIFFTagSet.TAG_TILE_WIDTH, 0) != 0;
            check(tiled == (s.tile() > 0), "%s: tiling not as asked", s.name());
            long rps = tiled ? 0 : tag(file, BaselineTIFFTagSet.TAG_ROWS_PER_STRIP, 0xFFFFFFFFL);

            int rowBytes = (s.width() + 7) / 8;
            byte[] bits = new byte[rowBytes * s.length()];
            WritableRaster r = img.getRaster();
            for (int y = 0; y < s.length(); y++)
                for (int x = 0; x < s.width(); x++) {
                    boolean black = r.getSample(x, y, 0) == 0;
                    boolean one = photometric == 0 ? black : !black;
                    if (one)
                        bits[y * rowBytes + x / 8] |= (byte) (0x80 >> (x % 8));
                }
            Files.write(new File(dir, s.name() + ".bits").toPath(), bits);

            manifest.append(String.format(Locale.ROOT,
                    "file=%s.tif width=%d length=%d compression=%d t4options=%d fillorder=%d byteorder=%s "
                    + "tiled=%d tilewidth=%d tilelength=%d rowsperstrip=%d photometric=%d content=%s\n",
                    s.name(), s.width(), s.length(), compression, t4, fillOrder, s.littleEndian() ? "II" : "MM",
                    tiled ? 1 : 0, s.tile(), s.tile(), rps, photometric, s.content()));
        }
        try (PrintWriter pw = new PrintWriter(new File(dir, "fax_manifest.txt"), StandardCharsets.UTF_8)) {
            pw.print(manifest);
        }
    }
}
