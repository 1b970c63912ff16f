// Decodes TIFF files with the JDK's javax.imageio TIFF reader and dumps what
// it finds, so that a test can compare files written by this library with
// what an independent reader makes of them.
//
// Usage: java ReadDump <file>...
//
// Output, for every file:
//   file <path> pages <n>
// then for every page (main chain only):
//   page <i> width <w> height <h> bands <b> crc <crc32> first <s0,s1,...>
//   tag <number> <value>,<value>,...      (one line per main tag present)
// and "end" after the file.  A file the reader cannot decode gives
//   error <message>
// instead of its pages.  crc is the CRC-32 of every sample of the page, row
// by row, pixel by pixel, band by band, each as a 4-byte little-endian
// number; first lists up to the first 8 samples in that order.

import java.awt.image.BufferedImage;
import java.awt.image.Raster;
import java.io.File;
import java.io.PrintStream;
import java.util.Iterator;
import java.util.zip.CRC32;

import javax.imageio.ImageIO;
import javax.imageio.ImageReader;
import javax.imageio.metadata.IIOMetadata;
import javax.imageio.plugins.tiff.TIFFDirectory;
import javax.imageio.plugins.tiff.TIFFField;
import javax.imageio.stream.ImageInputStream;

public final class ReadDump {
    // Tags whose values are compared with what was written.
    private static final int[] MAIN_TAGS = {
        256, 257, 258, 259, 262, 266, 274, 277, 278, 282, 283, 284, 296, 317, 320, 322, 323, 338, 339,
    };

    private ReadDump() {}

    public static void main(String[] args) throws Exception {
        PrintStream out = new PrintStream(System.out, false, "UTF-8");
        for (String name : args) {
            dump(name, out);
            out.println("end");
        }
        out.flush();
    }

    private static void dump(String name, PrintStream out) {
        out.println("file " + name + " pages " + pageCount(name));
        try (ImageInputStream in = ImageIO.createImageInputStream(new File(name))) {
            Iterator<ImageReader> readers = ImageIO.getImageReadersByFormatName("tiff");
            ImageReader reader = readers.next();
            reader.setInput(in, false, false);
            int pages = reader.getNumImages(true);
            for (int i = 0; i < pages; i++) {
                BufferedImage img = reader.read(i);
                page(i, img.getRaster(), out);
                tags(reader.getImageMetadata(i), out);
            }
            reader.dispose();
        } catch (Exception | Error e) {
            out.println("error " + e.getClass().getSimpleName() + ": " + String.valueOf(e.getMessage()).replace('\n', ' '));
        }
    }

    private static int pageCount(String name) {
        try (ImageInputStream in = ImageIO.createImageInputStream(new File(name))) {
            ImageReader reader = ImageIO.getImageReadersByFormatName("tiff").next();
            reader.setInput(in, false, false);
            int n = reader.getNumImages(true);
            reader.dispose();
            return n;
        } catch (Exception e) {
            return -1;
        }
    }

    private static void page(int index, Raster r, PrintStream out) {
        int w = r.getWidth();
        int h = r.getHeight();
        int bands = r.getNumBands();
        CRC32 crc = new CRC32();
        byte[] le = new byte[4];
        int[] row = new int[w * bands];
        StringBuilder first = new StringBuilder();
        int shown = 0;
        for (int y = 0; y < h; y++) {
            r.getPixels(r.getMinX(), r.getMinY() + y, w, 1, row);
            for (int v : row) {
                le[0] = (byte) v;
                le[1] = (byte) (v >>> 8);
                le[2] = (byte) (v >>> 16);
                le[3] = (byte) (v >>> 24);
                crc.update(le, 0, 4);
                if (shown < 8) {
                    if (shown > 0)
                        first.append(',');
                    first.append(v);
                    shown++;
                }
            }
        }
        out.println("page " + index + " width " + w + " height " + h + " bands " + bands + " crc " + crc.getValue()
                    + " first " + (shown == 0 ? "-" : first.toString()));
    }

    private static void tags(IIOMetadata metadata, PrintStream out) throws Exception {
        TIFFDirectory dir = TIFFDirectory.createFromMetadata(metadata);
        for (int tag : MAIN_TAGS) {
            TIFFField f = dir.getTIFFField(tag);
            if (f == null)
                continue;
            StringBuilder sb = new StringBuilder();
            int n = Math.min(f.getCount(), 16);
            for (int i = 0; i < n; i++) {
                if (i > 0)
                    sb.append(',');
                if (f.getType() == TIFFTag_RATIONAL || f.getType() == TIFFTag_SRATIONAL)
                    sb.append(String.format(java.util.Locale.ROOT, "%.4f", f.getAsDouble(i)));
                else
                    sb.append(f.getAsLong(i));
            }
            out.println("tag " + tag + " " + sb);
        }
    }

    private static final int TIFFTag_RATIONAL = 5;
    private static final int TIFFTag_SRATIONAL = 10;
}
