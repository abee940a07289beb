// Bloom, pass 4: the blurred light is added to the scene, which is then tone mapped as the renderer's own
// ACES mapping does (the same curve, then linear to sRGB). Over the transparent background the glow makes
// its own coverage from its brightest channel, so halos show around the character on the desktop.
vec3 linearToSrgb(vec3 colour)
{
    vec3 s1 = sqrt(colour);
    vec3 s2 = sqrt(s1);
    vec3 s3 = sqrt(s2);
    return 0.585122381 * s1 + 0.783140355 * s2 - 0.368262736 * s3;
}

vec3 aces(vec3 colour)
{
    vec3 mapped = (colour * (2.51 * colour + 0.03)) / (colour * (2.43 * colour + 0.59) + 0.14);
    return linearToSrgb(clamp(mapped, 0.0, 1.0));
}

void MAIN()
{
    vec4 base = textureLod(INPUT, INPUT_UV, 0.0);
    vec4 glow = textureLod(glowTexture, INPUT_UV, 0.0) * intensity;
    vec3 light = base.rgb + glow.rgb;
    float alpha = max(base.a, clamp(max(glow.r, max(glow.g, glow.b)), 0.0, 1.0));
    vec3 colour = alpha > 0.0 ? light / alpha : vec3(0.0);
    FRAGCOLOR = vec4(aces(colour) * alpha, alpha);
}
