package tidewrack.demo.mods;

/** Always on: points the way home across the demo network. */
public final class Compass {
    public static final String MOD_ID = "twcompass";
    public static final String NAME = "Tidewrack Compass";

    private Compass() {}
}
