package tidewrack.demo;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Font;
import java.awt.Frame;
import java.awt.GraphicsEnvironment;
import java.awt.Label;
import java.awt.Panel;
import java.awt.TextArea;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * The demo network's game: it plays the console side of a real client so that the launcher's
 * session relay can be watched end to end. It asks the launcher for the player's login, session
 * and account identifier, asks to join a server, prints what it got, shows a small window when a
 * display is there, and ends by itself after a while or when its window is closed.
 */
public final class DemoGame {
    private static final String SERVER_ID = "demo-tide-1";
    private static final long ANSWER_SECONDS = 30;

    private final PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
    private final BlockingQueue<String> input = new LinkedBlockingQueue<>();
    private final List<String> report = new ArrayList<>();

    public static void main(String[] args) throws Exception {
        System.exit(new DemoGame().run(args));
    }

    private int run(String[] args) throws Exception {
        final String user = option(args, "--username", "player");
        final String gameDir = option(args, "--gameDir", ".");
        final long seconds = Long.parseLong(System.getProperty("tidewrack.demo.seconds",
                System.getenv().getOrDefault("TIDEWRACK_DEMO_SECONDS", "60")));
        startInputReader();

        final String login = ask("Start game dj");
        final String session = ask("Start session dj");
        final String md5 = ask("Start md5 dj");
        // The identifier follows the marker on the same line, ended by CR LF.
        final String join = ask("Start joinserver dj" + SERVER_ID);
        // The report comes only now: the launcher shows none of a read of our output that holds a
        // marker, so a line printed just before a marker may vanish with it. After the last answer
        // no marker follows.
        say("Tidewrack demo game, Java " + System.getProperty("java.version") + ", player " + user);
        say("Game folder: " + new File(gameDir).getAbsolutePath());
        say("Mods switched on: " + mods(new File(gameDir, "mods")));
        say("Core mods: " + mods(new File(gameDir, "coremods")));
        say("Login: " + login);
        say("Session: " + session);
        say("Account: " + md5);
        say("Join " + SERVER_ID + ": " + join);

        // A player who joins the server again later (after a while in the menus, say) asks the
        // launcher once more; TIDEWRACK_DEMO_JOIN_AGAIN names a file whose appearance stands for
        // that moment, so that a script can choose it.
        final String again = System.getenv().getOrDefault("TIDEWRACK_DEMO_JOIN_AGAIN", "");
        if (!again.isEmpty()) {
            if (waitForFile(new File(again), seconds))
                say("Join again " + SERVER_ID + ": " + ask("Start joinserver dj" + SERVER_ID));
            say("Demo game ends");
            return 0;
        }

        final CountDownLatch closed = new CountDownLatch(1);
        if (!GraphicsEnvironment.isHeadless()) {
            try {
                showWindow(user, closed);
            } catch (Throwable noDisplay) {  // a display that cannot be opened is not an error here
                say("No window: " + noDisplay.getMessage());
            }
        }
        closed.await(seconds, TimeUnit.SECONDS);
        say("Demo game ends");
        return 0;
    }

    private static String option(String[] args, String name, String fallback) {
        for (int i = 0; i + 1 < args.length; ++i)
            if (args[i].equals(name))
                return args[i + 1];
        return fallback;
    }

    private static boolean waitForFile(File file, long seconds) throws InterruptedException {
        final long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        while (!file.exists()) {
            if (System.nanoTime() > end)
                return false;
            Thread.sleep(100);
        }
        return true;
    }

    private static String mods(File folder) {
        final String[] names = folder.list((dir, name) -> name.endsWith(".jar") || name.endsWith(".zip"));
        if (names == null || names.length == 0)
            return "none";
        Arrays.sort(names);
        return String.join(", ", names);
    }

    private void say(String line) {
        report.add(line);
        out.print(line + "\r\n");
        out.flush();
    }

    // A marker on a line of its own; the launcher answers on our standard input.
    private String ask(String marker) throws InterruptedException {
        out.print(marker + "\r\n");
        out.flush();
        final String answer = input.poll(ANSWER_SECONDS, TimeUnit.SECONDS);
        return answer == null ? "(no answer)" : answer;
    }

    private void startInputReader() {
        final Thread reader = new Thread(() -> {
            try (BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8))) {
                String line;
                while ((line = in.readLine()) != null)
                    input.add(line);
            } catch (Exception ignored) {
                // the launcher went away: the questions time out
            }
        }, "console-input");
        reader.setDaemon(true);
        reader.start();
    }

    private void showWindow(String user, CountDownLatch closed) {
        final Frame frame = new Frame("Tidewrack demo - " + user);
        frame.setLayout(new BorderLayout());
        final Panel top = new Panel(new BorderLayout());
        top.setBackground(new Color(0x0b, 0x18, 0x25));
        final Label title = new Label("Tidewrack demo game", Label.CENTER);
        title.setForeground(new Color(0xf0, 0xcc, 0x84));
        title.setFont(new Font(Font.SANS_SERIF, Font.BOLD, 20));
        top.add(title, BorderLayout.CENTER);
        frame.add(top, BorderLayout.NORTH);
        final TextArea text = new TextArea(String.join("\n", report), 12, 60, TextArea.SCROLLBARS_VERTICAL_ONLY);
        text.setEditable(false);
        frame.add(text, BorderLayout.CENTER);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                frame.dispose();
                closed.countDown();
            }
        });
        frame.setSize(520, 300);
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
    }
}
