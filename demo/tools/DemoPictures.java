import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.GradientPaint;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.geom.Path2D;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import javax.imageio.ImageIO;

/**
 * Draws the demo network's pictures at build time, so that the repository holds no binary image:
 * the build's banner (the panel shows its top 100 pixels until the panel is opened), the news
 * page's background and the resource pack's icon.
 *
 * Usage: java DemoPictures.java banner|news|pack OUTPUT
 */
public final class DemoPictures {
    private static final Color NIGHT = new Color(0x0b, 0x18, 0x25);
    private static final Color SEA = new Color(0x14, 0x4d, 0x5c);
    private static final Color GOLD = new Color(0xf0, 0xcc, 0x84);
    private static final Color FOAM = new Color(0xd8, 0xee, 0xf0);

    public static void main(String[] args) throws IOException {
        if (args.length != 2) {
            System.err.println("usage: java DemoPictures.java banner|news|pack OUTPUT");
            System.exit(2);
        }
        final File out = new File(args[1]);
        switch (args[0]) {
            case "banner" -> write(banner(), "jpg", out);
            case "news" -> write(news(), "jpg", out);
            case "pack" -> write(pack(), "png", out);
            default -> {
                System.err.println("unknown picture: " + args[0]);
                System.exit(2);
            }
        }
    }

    private static void write(BufferedImage image, String format, File out) throws IOException {
        final File folder = out.getAbsoluteFile().getParentFile();
        if (!folder.isDirectory() && !folder.mkdirs())
            throw new IOException("cannot create " + folder);
        if (!ImageIO.write(image, format, out))
            throw new IOException("no " + format + " writer");
    }

    private static Graphics2D canvas(BufferedImage image) {
        final Graphics2D g = image.createGraphics();
        g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        return g;
    }

    // Rows of waves from `top` down to the bottom edge, lighter towards the viewer.
    private static void waves(Graphics2D g, int width, int height, int top, Color far, Color near, int rows) {
        for (int row = 0; row < rows; ++row) {
            final float t = rows == 1 ? 1f : row / (float) (rows - 1);
            final int y = top + Math.round(t * (height - top) * 0.8f);
            final double amplitude = 3 + 5 * t;
            final double length = 60 + 50 * t;
            final Path2D.Double wave = new Path2D.Double();
            wave.moveTo(0, height);
            for (int x = 0; x <= width; x += 4)
                wave.lineTo(x, y + amplitude * Math.sin((x + row * 37) * 2 * Math.PI / length));
            wave.lineTo(width, height);
            wave.closePath();
            g.setColor(mix(far, near, t));
            g.fill(wave);
        }
    }

    private static Color mix(Color a, Color b, float t) {
        return new Color(Math.round(a.getRed() + (b.getRed() - a.getRed()) * t),
                Math.round(a.getGreen() + (b.getGreen() - a.getGreen()) * t),
                Math.round(a.getBlue() + (b.getBlue() - a.getBlue()) * t));
    }

    private static BufferedImage banner() {
        final int w = 637, h = 358;
        final BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        final Graphics2D g = canvas(image);
        g.setPaint(new GradientPaint(0, 0, NIGHT, 0, h * 0.55f, SEA));
        g.fillRect(0, 0, w, h);
        g.setColor(new Color(0xf6, 0xe7, 0xc1));
        g.fillOval(566, 112, 40, 40);
        // The wreck: a tilted hull and a broken mast on the horizon, right of the description that
        // the panel draws over the left half.
        final Path2D.Double hull = new Path2D.Double();
        hull.moveTo(392, 198);
        hull.lineTo(532, 182);
        hull.lineTo(516, 207);
        hull.lineTo(410, 214);
        hull.closePath();
        g.setColor(new Color(0x06, 0x0d, 0x14));
        g.fill(hull);
        g.setStroke(new BasicStroke(5f, BasicStroke.CAP_ROUND, BasicStroke.JOIN_ROUND));
        g.drawLine(462, 192, 444, 128);
        g.drawLine(444, 146, 478, 155);
        waves(g, w, h, 200, new Color(0x1c, 0x5d, 0x6b), new Color(0x3f, 0x93, 0x9c), 7);
        // The moon's path on the water.
        g.setColor(new Color(0xf6, 0xe7, 0xc1, 70));
        for (int i = 0; i < 12; ++i)
            g.fillRect(572 - i % 3 * 5, 212 + i * 12, 28 + i % 4 * 7, 3);
        // The title sits in the top 100 pixels, right of the start button, so a closed panel shows it.
        g.setColor(GOLD);
        g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 38));
        g.drawString("TIDEWRACK", 360, 52);
        g.setColor(FOAM);
        g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, 17));
        g.drawString("Demo build \u00b7 Tide \u00b7 1.7.10", 364, 80);
        g.dispose();
        return image;
    }

    private static BufferedImage news() {
        final int w = 649, h = 341;
        final BufferedImage image = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        final Graphics2D g = canvas(image);
        // Light enough for the news text drawn over it.
        g.setPaint(new GradientPaint(0, 0, new Color(0xf7, 0xf3, 0xe8), 0, h, new Color(0xdc, 0xec, 0xee)));
        g.fillRect(0, 0, w, h);
        waves(g, w, h, 280, new Color(0xc6, 0xdf, 0xe3), new Color(0xa9, 0xcf, 0xd5), 4);
        g.dispose();
        return image;
    }

    private static BufferedImage pack() {
        final int s = 64;
        final BufferedImage image = new BufferedImage(s, s, BufferedImage.TYPE_INT_RGB);
        final Graphics2D g = canvas(image);
        g.setPaint(new GradientPaint(0, 0, NIGHT, 0, s, SEA));
        g.fillRect(0, 0, s, s);
        waves(g, s, s, 38, new Color(0x1c, 0x5d, 0x6b), new Color(0x3f, 0x93, 0x9c), 3);
        g.setColor(GOLD);
        g.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 30));
        g.drawString("T", 22, 34);
        g.dispose();
        return image;
    }
}
