package tidewrack.demo.mods;

/** Optional: gulls over the water, switched on in the launcher's mod selection. */
public final class Gulls {
    public static final String MOD_ID = "twgulls";
    public static final String NAME = "Seagulls";

    private Gulls() {}
}
