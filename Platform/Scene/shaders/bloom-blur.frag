// Bloom, passes 2 and 3 (half size): a nine-tap Gaussian along `direction`, its taps spread so that the
// blur reaches `radius` full-size pixels to each side. The buffers have one level, and each fetch names
// it: a software rasteriser then works out no level of detail per pixel.
vec4 tap(vec2 uv)
{
    return textureLod(source, uv, 0.0);
}

void MAIN()
{
    vec2 texel = direction / vec2(textureSize(source, 0));
    float spacing = radius / 8.0; // four taps per side over radius / 2 half-size pixels
    vec2 step = texel * spacing;
    vec4 sum = tap(INPUT_UV) * 0.2270270270;
    sum += (tap(INPUT_UV + step) + tap(INPUT_UV - step)) * 0.1945945946;
    sum += (tap(INPUT_UV + 2.0 * step) + tap(INPUT_UV - 2.0 * step)) * 0.1216216216;
    sum += (tap(INPUT_UV + 3.0 * step) + tap(INPUT_UV - 3.0 * step)) * 0.0540540541;
    sum += (tap(INPUT_UV + 4.0 * step) + tap(INPUT_UV - 4.0 * step)) * 0.0162162162;
    FRAGCOLOR = sum;
}
