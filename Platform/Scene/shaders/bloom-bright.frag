// Bloom, pass 1 (half size): what lies above the camera's threshold. The scene arrives as premultiplied
// linear colour (the stage turns the renderer's own tone mapping off while it blooms), so a pixel's light
// is its colour divided by its coverage; the part of its brightest channel above the threshold is kept.
void MAIN()
{
    vec4 c = textureLod(INPUT, INPUT_UV, 0.0);
    vec3 colour = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
    float peak = max(colour.r, max(colour.g, colour.b));
    float keep = max(peak - threshold, 0.0) / max(peak, 0.0001);
    FRAGCOLOR = c * keep;
}
