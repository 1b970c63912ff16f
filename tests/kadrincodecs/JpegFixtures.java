// JPEG-compressed TIFF files written by the JDK's javax.imageio TIFF plugin,
// and that plugin's own decode of JPEG TIFF files, for the JPEG codec tests.
//
// Usage:
//   java JpegFixtures write <dir>
//       writes jpeg_<name>.tif for each case below, beside it
//       jpeg_<name>.tif.samples (the samples ImageIO decodes the file to, row
//       by row, pixel by pixel, band by band, one byte each), and then
//       jpeg_manifest.txt with one line per case:
//       name=<n> file=<path> width=<w> height=<h> bands=<b> tiled=<0|1>
//       photometric=<p>
//   java JpegFixtures decode <in.tif> <out>
//       writes the samples of page 0 of in.tif as above into out, or exits
//       with status 1 and the reader's message.
//
// ImageIO writes complete JPEG streams (no JPEGTables); RGB input comes out
// as YCbCr with 2 x 2 subsampling, grey as it is.

import java.awt.image.BufferedImage;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;
import java.io.File;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.nio.file.Files;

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

public final class JpegFixtures {
    private JpegFixtures() {}

    // name, width, height, bands, tile (0 = strips), rows per strip, little endian
    private static final Object[][] CASES = {
        {"grey_strips_le", 100, 75, 1, 0, 16, true},
        {"grey_tiles_be", 100, 75, 1, 32, 0, false},
        {"ycbcr_strips_be", 100, 75, 3, 0, 16, false},
        {"ycbcr_tiles_le", 100, 75, 3, 48, 0, true},
        {"ycbcr_onestrip_le", 67, 41, 3, 0, 0, true},
    };

    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("write")) {
            writeAll(new File(args[1]));
        } else if (args.length == 3 && args[0].equals("decode")) {
            try {
                Files.write(new File(args[2]).toPath(), samples(read(new File(args[1]))));
            } catch (Exception | Error e) {
                System.err.println(e.getClass().getSimpleName() + ": " + e.getMessage());
                System.exit(1);
            }
        } else {
            System.err.println("usage: JpegFixtures write <dir> | decode <in.tif> <out>");
            System.exit(2);
        }
    }

    static void writeAll(File dir) throws IOException {
        dir.mkdirs();
        try (PrintStream manifest = new PrintStream(new FileOutputStream(new File(dir, "jpeg_manifest.txt")), false, "UTF-8")) {
            for (Object[] c : CASES) {
                String name = (String) c[0];
                int w = (Integer) c[1], h = (Integer) c[2], bands = (Integer) c[3], tile = (Integer) c[4];
                int rps = (Integer) c[5];
                boolean le = (Boolean) c[6];
                File file = new File(dir, "jpeg_" + name + ".tif");
                write(file, image(w, h, bands), tile, rps, le);
                Raster decoded = read(file);
                Files.write(new File(dir, file.getName() + ".samples").toPath(), samples(decoded));
                manifest.printf("name=%s file=%s width=%d height=%d bands=%d tiled=%d photometric=%d%n", name,
                        file.getPath(), w, h, bands, tile > 0 ? 1 : 0, bands == 3 ? 6 : 1);
            }
        }
    }

    // A smooth picture with some edges, so that JPEG keeps it close.
    static BufferedImage image(int w, int h, int bands) {
        BufferedImage img = new BufferedImage(w, h, bands == 1 ? BufferedImage.TYPE_BYTE_GRAY : BufferedImage.TYPE_3BYTE_BGR);
        WritableRaster r = img.getRaster();
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int b = 0; b < bands; b++) {
                    int v = (x * 255 / w + b * 60 + y * 2) & 0xff;
                    if (x > w / 2 && y > h / 2)
                        v = 255 - v / 2;
                    r.setSample(x, y, b, v);
                }
        return img;
    }

    static void write(File file, BufferedImage img, int tile, int rps, boolean le) throws IOException {
        ImageWriter writer = ImageIO.getImageWritersByFormatName("tiff").next();
        Files.deleteIfExists(file.toPath());
        try (ImageOutputStream ios = ImageIO.createImageOutputStream(file)) {
            writer.setOutput(ios);
            ImageWriteParam param = writer.getDefaultWriteParam();
            param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
            param.setCompressionType("JPEG");
            param.setCompressionQuality(0.9f);
            if (tile > 0) {
                param.setTilingMode(ImageWriteParam.MODE_EXPLICIT);
                param.setTiling(tile, tile, 0, 0);
            }
            IIOMetadata stream = writer.getDefaultStreamMetadata(param);
            String fmt = stream.getNativeMetadataFormatName();
            IIOMetadataNode root = new IIOMetadataNode(fmt);
            IIOMetadataNode order = new IIOMetadataNode("ByteOrder");
            order.setAttribute("value", le ? "LITTLE_ENDIAN" : "BIG_ENDIAN");
            root.appendChild(order);
            stream.setFromTree(fmt, root);
            IIOMetadata md = writer.getDefaultImageMetadata(new ImageTypeSpecifier(img), param);
            TIFFDirectory dir = TIFFDirectory.createFromMetadata(md);
            if (rps > 0) {
                BaselineTIFFTagSet base = BaselineTIFFTagSet.getInstance();
                dir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_ROWS_PER_STRIP), rps));
            }
            writer.write(stream, new IIOImage(img, null, dir.getAsMetadata()), param);
        }
        writer.dispose();
    }

    static Raster read(File file) throws IOException {
        try (ImageInputStream in = ImageIO.createImageInputStream(file)) {
            ImageReader reader = ImageIO.getImageReadersByFormatName("tiff").next();
            reader.setInput(in, false, false);
            BufferedImage img = reader.read(0);
            reader.dispose();
            return img.getRaster();
        }
    }

    static byte[] samples(Raster r) {
        int w = r.getWidth(), h = r.getHeight(), bands = r.getNumBands();
        byte[] out = new byte[w * h * bands];
        int i = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int b = 0; b < bands; b++)
                    out[i++] = (byte) r.getSample(x + r.getMinX(), y + r.getMinY(), b);
        return out;
    }
}
