package tidewrack.demo.mods;

/** Optional: lights along the quay, switched on in the launcher's mod selection. */
public final class Lanterns {
    public static final String MOD_ID = "twlanterns";
    public static final String NAME = "Harbour Lanterns";

    private Lanterns() {}
}
