// Writes Deflate TIFF fixtures with the JDK's javax.imageio TIFF writer
// ("Deflate" is compression 32946, "ZLib" 8), and beside each file the
// samples the JDK's own reader decodes from it.
//
// Usage: java WriteDeflateFixtures <output folder>
//
// manifest.txt: one line per file, space-separated key=value pairs:
//   file samples width length bits spp photometric compression predictor
//   tiled byteorder(II|MM)
// The samples file holds every sample of the image as decoded by the JDK's
// reader, row by row, pixel by pixel, band by band; 8-bit samples as bytes,
// 16-bit samples as two bytes, little-endian.

import java.awt.image.BufferedImage;
import java.awt.image.IndexColorModel;
import java.awt.image.Raster;
import java.awt.image.WritableRaster;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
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

public final class WriteDeflateFixtures {

    private WriteDeflateFixtures() {}

    static final String[] KINDS = {"grey8", "palette8", "rgb8", "rgba8", "grey16"};

    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        dir.mkdirs();
        StringBuilder manifest = new StringBuilder();
        // Every combination but the byte order, which goes by the parity of
        // the others, so that each appears in both orders across the set.
        for (int k = 0; k < KINDS.length; k++)
            for (int t = 0; t < 2; t++)
                for (int tile = 0; tile < 2; tile++)
                    for (int predictor = 1; predictor <= 2; predictor++) {
                        String kind = KINDS[k], type = t == 0 ? "Deflate" : "ZLib";
                        boolean tiled = tile == 1;
                        // The writer takes the predictor on 8-bit samples only.
                        if (predictor == 2 && kind.equals("grey16"))
                            continue;
                        boolean little = (k + t + tile + predictor) % 2 == 0;
                        String name = String.format(Locale.ROOT, "%s_%s_%s_p%d_%s", kind, type.toLowerCase(Locale.ROOT),
                                tiled ? "tiles" : "strips", predictor, little ? "le" : "be");
                        manifest.append(writeOne(dir, name, kind, type, tiled, predictor, little)).append('\n');
                    }
        // Written last: it stands for the whole set.
        Files.write(new File(dir, "manifest.txt").toPath(), manifest.toString().getBytes(StandardCharsets.UTF_8));
    }

    static IndexColorModel palette() {
        byte[] r = new byte[256], g = new byte[256], b = new byte[256];
        for (int i = 0; i < 256; i++) {
            r[i] = (byte) (i * 37 + 11);
            g[i] = (byte) (255 - i * 13);
            b[i] = (byte) (i * i * 7 + 3);
        }
        return new IndexColorModel(8, 256, r, g, b);
    }

    // A gradient with noise: compressible, but not to nothing.
    static BufferedImage image(String kind, int w, int h, long seed) {
        BufferedImage img = switch (kind) {
            case "grey8" -> new BufferedImage(w, h, BufferedImage.TYPE_BYTE_GRAY);
            case "palette8" -> new BufferedImage(w, h, BufferedImage.TYPE_BYTE_INDEXED, palette());
            case "rgb8" -> new BufferedImage(w, h, BufferedImage.TYPE_3BYTE_BGR);
            case "rgba8" -> new BufferedImage(w, h, BufferedImage.TYPE_4BYTE_ABGR);
            case "grey16" -> new BufferedImage(w, h, BufferedImage.TYPE_USHORT_GRAY);
            default -> throw new IllegalArgumentException(kind);
        };
        WritableRaster ras = img.getRaster();
        int max = kind.equals("grey16") ? 65535 : 255;
        long s = seed;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int b = 0; b < ras.getNumBands(); b++) {
                    s = s * 6364136223846793005L + 1442695040888963407L;
                    int noise = (int) ((s >>> 40) & 15);
                    ras.setSample(x, y, b, ((x * 3 + y * 2 + b * 50) * (max / 255) + noise) % (max + 1));
                }
        return img;
    }

    static String writeOne(File dir, String name, String kind, String type, boolean tiled, int predictor,
                           boolean little) throws IOException {
        final int w = 75, h = 53;
        BufferedImage img = image(kind, w, h, name.hashCode());
        File file = new File(dir, name + ".tif");
        Files.deleteIfExists(file.toPath());
        ImageWriter writer = ImageIO.getImageWritersByFormatName("tiff").next();
        try (ImageOutputStream ios = ImageIO.createImageOutputStream(file)) {
            writer.setOutput(ios);
            ImageWriteParam param = writer.getDefaultWriteParam();
            param.setCompressionMode(ImageWriteParam.MODE_EXPLICIT);
            param.setCompressionType(type);
            if (tiled) {
                param.setTilingMode(ImageWriteParam.MODE_EXPLICIT);
                param.setTiling(32, 32, 0, 0);
            }
            IIOMetadata stream = writer.getDefaultStreamMetadata(param);
            String fmt = stream.getNativeMetadataFormatName();
            IIOMetadataNode root = new IIOMetadataNode(fmt);
            IIOMetadataNode order = new IIOMetadataNode("ByteOrder");
            order.setAttribute("value", little ? "LITTLE_ENDIAN" : "BIG_ENDIAN");
            root.appendChild(order);
            stream.setFromTree(fmt, root);
            IIOMetadata md = writer.getDefaultImageMetadata(new ImageTypeSpecifier(img), param);
            TIFFDirectory tdir = TIFFDirectory.createFromMetadata(md);
            BaselineTIFFTagSet base = BaselineTIFFTagSet.getInstance();
            if (!tiled)
                tdir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_ROWS_PER_STRIP), 16));
            if (predictor != 1)
                tdir.addTIFFField(new TIFFField(base.getTag(BaselineTIFFTagSet.TAG_PREDICTOR), predictor));
            writer.write(stream, new IIOImage(img, null, tdir.getAsMetadata()), param);
        }
        writer.dispose();

        // What the JDK's reader makes of the file.
        Raster ras;
        try (ImageInputStream in = ImageIO.createImageInputStream(file)) {
            ImageReader reader = ImageIO.getImageReadersByFormatName("tiff").next();
            reader.setInput(in, false, false);
            ras = reader.read(0).getRaster();
            reader.dispose();
        }
        int bits = kind.equals("grey16") ? 16 : 8;
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int b = 0; b < ras.getNumBands(); b++) {
                    int v = ras.getSample(x, y, b);
                    if (v != img.getRaster().getSample(x, y, b))
                        throw new IllegalStateException(name + ": the JDK does not read back what it wrote");
                    out.write(v & 0xff);
                    if (bits == 16)
                        out.write((v >> 8) & 0xff);
                }
        Files.write(new File(dir, name + ".samples").toPath(), out.toByteArray());
        int photometric = switch (kind) {
            case "palette8" -> 3;
            case "rgb8", "rgba8" -> 2;
            default -> 1;
        };
        return String.format(Locale.ROOT,
                "file=%s.tif samples=%s.samples width=%d length=%d bits=%d spp=%d photometric=%d compression=%d"
                        + " predictor=%d tiled=%d byteorder=%s",
                name, name, w, h, bits, ras.getNumBands(), photometric, type.equals("Deflate") ? 32946 : 8, predictor,
                tiled ? 1 : 0, little ? "II" : "MM");
    }
}
