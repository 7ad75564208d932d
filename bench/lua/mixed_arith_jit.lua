-- mixed_arith.lua for LuaJIT, which has no integer operators: the bit library and floor division.
local band, bxor, bnot, rshift, floor = bit.band, bit.bxor, bit.bnot, bit.rshift, math.floor
local h, x, c, s = 7, 5, 0, 0
local lut = {3, 1, 4, 1, 5, 9, 2, 6}
for i = 0, 1999999 do
  h = band(h * 31 + 7, 16777215)
  local t = bxor(h, i) % 1000
  if t < 500 then s = s + x else s = s - band(rshift(h, 3), 1) end
  if h > i * 2 then c = c + 1 end
  local q = floor(i / 3)
  s = s - band(q, 3) + band(bnot(t), 1)
  s = s + lut[band(i, 7) + 1]
end
print(s + c)
